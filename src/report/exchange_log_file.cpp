#include "report/exchange_log_file.h"

bool CExchangeLogFile::Create(const std::filesystem::path& file, std::string* error) {
    if (m_file.Create(file))
        return true;
    *error = "cannot write " + PathText(file) + ": " + m_file.Error();
    return false;
}

bool CExchangeLogFile::Append(std::string_view line, std::string* error) {
    std::string whole(line);
    whole += '\n';
    const std::uint64_t before = m_file.Size();
    if (m_file.Write(whole))
        return true;
    *error = "cannot write " + PathText(m_file.Path()) + ": " + m_file.Error();
    // A full disk may take part of the line: the log ends with its last whole line.
    m_file.CutBack(before);
    return false;
}

void CExchangeLogFile::Close() {
    m_file.Close();
}
