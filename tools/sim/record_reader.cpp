/*
 * Turns the lines of a session record into request and response pairs and plays them back byte by
 * byte. Both read functions cut their input into lines and hand them to TakeLine, which parses one
 * object and either opens an exchange, adds to the open one or passes over the line. The line
 * count and the open exchange live on between calls, so lines must come in file order, blank ones
 * included, and reading stops at the first error. Finish then moves the exchanges out, which ends
 * the use of that reader. CReplayResponder copies them into a table keyed by request bytes and
 * compares the tail of the incoming bytes with it.
 */
#include "sim/record_reader.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// One JSON object of a line: its string values by key; other values are checked and skipped.
class CLineParser {
public:
    explicit CLineParser(std::string_view text) : m_text(text) {}

    // Only string values of the outermost object reach the map; nested ones go through SkipValue.
    // The map may be partly filled when this fails.
    bool ParseObject(std::map<std::string, std::string>& strings, std::string& error) {
        SkipBlanks();
        if (!Take('{'))
            return Fail("not a JSON object", error);
        SkipBlanks();
        if (Take('}'))
            return AtEnd(error);
        // Each round takes one key and value. After a comma a key must follow, so {"a":"b",} fails
        // with "a string expected".
        for (;;) {
            SkipBlanks();
            std::string key;
            if (!ParseString(key, error))
                return false;
            SkipBlanks();
            if (!Take(':'))
                return Fail("':' missing after a key", error);
            SkipBlanks();
            if (Peek() == '"') {
                std::string value;
                if (!ParseString(value, error))
                    return false;
                if (!strings.emplace(key, std::move(value)).second)
                    return Fail("key \"" + key + "\" twice", error);
            } else if (!SkipValue(0, error)) {
                return false;
            }
            SkipBlanks();
            if (Take('}'))
                return AtEnd(error);
            if (!Take(','))
                return Fail("',' or '}' missing", error);
        }
    }

private:
    // The outermost value has depth 0, so [[[[1]]]] passes with the 1 at depth 4, and one more
    // bracket pair around it fails. This bounds the recursion of SkipValue whatever the line
    // holds.
    static constexpr int kMaxDepth = 4;

    // The end of the text reads as '\0', which no caller accepts as part of a value, so callers
    // can test the character without a bounds check.
    char Peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
    bool Take(char c) {
        if (m_pos < m_text.size() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }
    // A newline is not among the blanks, since lines are cut there; '\r' is, so that files with
    // CRLF line ends are read too.
    void SkipBlanks() {
        while (m_pos < m_text.size() &&
               (m_text[m_pos] == ' ' || m_text[m_pos] == '\t' || m_text[m_pos] == '\r'))
            ++m_pos;
    }
    // Returns false in every case, so that a caller can report and leave in one statement. The
    // column counts bytes from 1.
    bool Fail(const std::string& what, std::string& error) const {
        error = what + " at column " + std::to_string(m_pos + 1);
        return false;
    }
    bool AtEnd(std::string& error) {
        SkipBlanks();
        return m_pos == m_text.size() || Fail("text after the object", error);
    }

    bool ParseString(std::string& value, std::string& error) {
        if (!Take('"'))
            return Fail("a string expected", error);
        for (;;) {
            if (m_pos >= m_text.size())
                return Fail("a string without its closing quote", error);
            const char c = m_text[m_pos++];
            if (c == '"')
                return true;
            // The cast matters where char is signed: without it the bytes of UTF-8 characters,
            // 0x80 and up, would be negative and be refused here.
            if (static_cast<unsigned char>(c) < 0x20)
                return Fail("a control character in a string", error);
            if (c != '\\') {
                value += c;
                continue;
            }
            // A backslash at the end of the text gives '\0' here, which falls to the default case
            // and ends the parse.
            const char escaped = Peek();
            ++m_pos;
            switch (escaped) {
            case '"':
            case '\\':
            case '/':
                value += escaped;
                break;
            case 'b':
            case 'f':
            case 'n':
            case 'r':
            case 't':
                // These escapes become a blank, and raw control characters are refused above, so a
                // decoded string holds no byte below 0x20 and a key quoted in an error stays on
                // one line.
                value += ' ';
                break;
            case 'u':
                // The four digits are checked but not decoded; a surrogate pair, being two
                // escapes, gives two '?'.
                for (int i = 0; i < 4; ++i, ++m_pos)
                    if (!std::isxdigit(static_cast<unsigned char>(Peek())))
                        return Fail("a bad \\u escape", error);
                // Only the keys and the ASCII values matter here; other characters stand as '?'.
                value += '?';
                break;
            default:
                return Fail("a bad escape", error);
            }
        }
    }

    bool SkipValue(int depth, std::string& error) {
        if (depth > kMaxDepth)
            return Fail("values nested too deep", error);
        const char c = Peek();
        if (c == '"') {
            std::string ignored;
            return ParseString(ignored, error);
        }
        // Arrays and objects share one loop: an object only has a key and a colon to pass before
        // each value. The closing character is fixed by the opening one, so [1} is refused.
        if (c == '[' || c == '{') {
            const char close = c == '[' ? ']' : '}';
            ++m_pos;
            SkipBlanks();
            if (Take(close))
                return true;
            for (;;) {
                SkipBlanks();
                if (c == '{') {
                    std::string ignored;
                    if (!ParseString(ignored, error))
                        return false;
                    SkipBlanks();
                    if (!Take(':'))
                        return Fail("':' missing after a key", error);
                    SkipBlanks();
                }
                if (!SkipValue(depth + 1, error))
                    return false;
                SkipBlanks();
                if (Take(close))
                    return true;
                if (!Take(','))
                    return Fail("',' missing between values", error);
            }
        }
        // Only the beginning is compared: for "trueish" the word is taken and the caller then
        // fails on "ish", finding neither a comma nor a closing bracket.
        for (std::string_view word : {"true", "false", "null"}) {
            if (m_text.substr(m_pos, word.size()) == word) {
                m_pos += word.size();
                return true;
            }
        }
        // A number is only delimited, since its value is dropped: it may hold digits, signs,
        // points and exponents and must end in a digit. So -1.5e3 passes and "1." does not. The
        // test for an empty run comes first and keeps the index m_pos - 1 within the number.
        const std::size_t start = m_pos;
        Take('-');
        while (std::isdigit(static_cast<unsigned char>(Peek())) || Peek() == '.' || Peek() == 'e' ||
               Peek() == 'E' || Peek() == '+' || Peek() == '-')
            ++m_pos;
        if (m_pos == start || !std::isdigit(static_cast<unsigned char>(m_text[m_pos - 1])))
            return Fail("a value expected", error);
        return true;
    }

    // A view only: the caller's line must outlive the parser.
    std::string_view m_text;
    std::size_t m_pos = 0;
};

// "02 30 31": two hexadecimal digits a byte, one blank between bytes.
bool ParseBytes(const std::string& text, Bytes& bytes) {
    // Each round covers two digits and the blank after them. "02 3" fails in the second round,
    // where the second digit would lie past the end.
    for (std::size_t i = 0; i < text.size(); i += 3) {
        if (i + 2 > text.size() || (i + 2 < text.size() && text[i + 2] != ' '))
            return false;
        const int high = HexDigit(static_cast<std::uint8_t>(text[i]));
        const int low = HexDigit(static_cast<std::uint8_t>(text[i + 1]));
        if (high < 0 || low < 0)
            return false;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    // N bytes take 3N - 1 characters, so "02 30 31" has 8 and 8 % 3 is 2. A trailing blank makes
    // the length a multiple of 3 and is refused here. Empty text passes with no bytes; TakeLine
    // refuses that for a request but not for received data.
    return text.empty() || text.size() % 3 == 2;
}

} // namespace

bool CReplayRecordReader::TakeLine(std::string_view line, std::string& error) {
    // Counted before any check, so blank and skipped lines count too and the number in an error
    // matches the file.
    ++m_nLine;
    const auto fail = [&](const std::string& what) {
        error = "line " + std::to_string(m_nLine) + ": " + what;
        return false;
    };
    if (line.size() > kMaxRecordLineBytes)
        return fail("longer than " + std::to_string(kMaxRecordLineBytes) + " bytes");
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return true;

    std::map<std::string, std::string> strings;
    std::string what;
    if (!CLineParser(line).ParseObject(strings, what))
        return fail(what);
    const auto dir = strings.find("dir");
    if (dir == strings.end())
        return fail("no \"dir\"");
    const bool sent = dir->second == "sent";
    const bool received = dir->second == "received";
    if (!sent && !received) {
        // Port events end no exchange: a response may follow a note. Unknown names are an error, so that a
        // file of another kind is not taken for a record without exchanges.
        static const std::set<std::string> kOther = {"opened", "closed", "settings", "lost", "note"};
        if (!kOther.contains(dir->second))
            return fail("unknown \"dir\" value");
        return true;
    }
    const auto hex = strings.find("bytes");
    Bytes bytes;
    if (hex == strings.end())
        return fail("no \"bytes\"");
    if (!ParseBytes(hex->second, bytes))
        return fail("\"bytes\" is not hexadecimal byte pairs separated by blanks");
    if (sent) {
        if (bytes.empty())
            return fail("a request without bytes");
        const auto protocol = strings.find("protocol");
        // The first request that names a protocol settles it, and names on later requests are not
        // looked at. If none has one, the field stays empty.
        if (m_record.protocol.empty() && protocol != strings.end()) {
            if (protocol->second != "standard" && protocol->second != "modbus-rtu")
                return fail("unknown \"protocol\" value");
            m_record.protocol = protocol->second;
        }
        m_record.exchanges.push_back({std::move(bytes), {}});
        m_bInExchange = true;
    } else if (m_bInExchange) {
        Bytes& response = m_record.exchanges.back().response;
        response.insert(response.end(), bytes.begin(), bytes.end());
    }
    return true;
}

std::optional<ReplayRecord> CReplayRecordReader::Finish(std::string& error) {
    if (m_record.exchanges.empty()) {
        error = "no request in the record";
        return std::nullopt;
    }
    return std::move(m_record);
}

std::optional<ReplayRecord> ReadReplayRecord(std::string_view text, std::string& error) {
    CReplayRecordReader reader;
    while (!text.empty()) {
        // Without a newline, end is npos and substr takes the rest. A newline at the very end
        // leaves no extra empty line, as in the file version below.
        const std::size_t end = text.find('\n');
        if (!reader.TakeLine(text.substr(0, end), error))
            return std::nullopt;
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return reader.Finish(error);
}

std::optional<ReplayRecord> ReadReplayRecordFile(const std::string& path, std::string& error) {
    // O_NONBLOCK: opening a pipe waits for no writer. The file is looked at before a byte is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = std::string("cannot be read: ") + std::strerror(errno);
        return std::nullopt;
    }
    // The check is made on the open descriptor, not the path, so it holds for the very file that
    // is read even if the path is replaced meanwhile.
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        error = "not a regular file (a folder, a device or a pipe); a record is a file";
        return std::nullopt;
    }
    CReplayRecordReader reader;
    // Kept outside the read loop, because a line may run across two or more buffers.
    std::string line;
    char buffer[64 * 1024];
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = std::string("cannot be read: ") + std::strerror(errno);
            ok = false;
            break;
        }
        if (got == 0)
            break;
        for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
            if (c == '\n') {
                ok = reader.TakeLine(line, error);
                line.clear();
            } else if (line.size() <= kMaxRecordLineBytes) {
                // A line past the limit is kept one byte too long, which the reader refuses.
                line += c;
            }
            if (!ok)
                break;
        }
        if (!ok)
            break;
    }
    ::close(fd);
    // The last line may lack its newline; it is still waiting in the buffer at the end of the
    // file.
    if (ok && !line.empty())
        ok = reader.TakeLine(line, error);
    if (!ok)
        return std::nullopt;
    return reader.Finish(error);
}

CReplayResponder::CReplayResponder(const ReplayRecord& record) {
    for (const ReplayExchange& exchange : record.exchanges) {
        // Requests with the same bytes share one entry: for A-1, B-2, A-3 the entry of A holds 1
        // and 3. Each entry is made together with its first response, so Push can index the list
        // without an empty check.
        m_responses[exchange.request].inOrder.push_back(exchange.response);
        m_requestLengths.insert(exchange.request.size());
    }
}

std::optional<CReplayResponder::Answer> CReplayResponder::Push(std::uint8_t byte) {
    // At 512 bytes the older 256 are dropped at once, so a long run of noise costs one erase per
    // 256 bytes rather than one per byte.
    if (m_pending.size() >= kMaxPending)
        m_pending.erase(m_pending.begin(), m_pending.begin() + kMaxPending / 2);
    m_pending.push_back(byte);
    // Longest first, so that a short request that is the end of a longer one does not win: with 05
    // and 02 05 both recorded, the bytes 02 05 match the longer. Lengths must not be 0, as an
    // empty request would match after any byte; TakeLine refuses those.
    for (const std::size_t length : m_requestLengths) {
        if (length > m_pending.size())
            continue;
        const Bytes tail(m_pending.end() - static_cast<std::ptrdiff_t>(length), m_pending.end());
        const auto found = m_responses.find(tail);
        if (found == m_responses.end())
            continue;
        Responses& responses = found->second;
        Answer answer{tail, responses.inOrder[responses.next]};
        if (responses.next + 1 < responses.inOrder.size())
            ++responses.next;
        // Answered bytes must not count towards a later match, so the next request starts from an
        // empty buffer.
        m_pending.clear();
        return answer;
    }
    return std::nullopt;
}
