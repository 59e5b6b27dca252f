#pragma once

#include "report/new_file.h"

#include <filesystem>
#include <string>
#include <string_view>

// The exchange log of a run (exchanges.jsonl): created new, like the report's other files, and written a
// whole line at a time, each handed to the system at once. A line that does not go whole (a full disk) is
// taken back, so that the log ends with its last whole line.
class CExchangeLogFile {
public:
    // False with *error saying why when the file cannot be made, or exists already.
    bool Create(const std::filesystem::path& file, std::string* error);
    // The line and its line end. False with *error saying why when it did not go whole.
    bool Append(std::string_view line, std::string* error);
    void Close();

private:
    CNewFile m_file;
};
