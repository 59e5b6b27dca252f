// A file of the report folder, made new: never a file or a link that is there already, opened by its path as
// the system gives it (bytes on Linux, UTF-16 on Windows), so that a folder whose name is not UTF-8 is the
// folder written into. Writes go straight to the system; a failure says why in the system's words.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

class CNewFile {
public:
    CNewFile() = default;
    ~CNewFile();
    CNewFile(const CNewFile&) = delete;
    CNewFile& operator=(const CNewFile&) = delete;

    // False with Error() set when the file cannot be made or exists already.
    bool Create(const std::filesystem::path& path);
    // All of the bytes, or false with Error() set ("No space left on device").
    bool Write(std::string_view bytes);
    // Cuts the file back to `size` bytes and goes on writing there.
    void CutBack(std::uint64_t size);
    std::uint64_t Size() const { return m_nSize; }
    bool IsOpen() const;
    void Close();

    const std::filesystem::path& Path() const { return m_path; }
    const std::string& Error() const { return m_strError; }

private:
    void SetSystemError();

    std::filesystem::path m_path;
#ifdef _WIN32
    void* m_handle = nullptr; // INVALID_HANDLE_VALUE or null when closed
#else
    int m_fd = -1;
#endif
    std::uint64_t m_nSize = 0;
    std::string m_strError;
};

// Gives the file `from` the name `to`, which must not exist: an existing file is never replaced. False with
// *error saying why.
bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::string* error);

// The path in a message, UTF-8 (a byte that is not UTF-8 stays as it is; the console and the report show it
// as U+FFFD).
std::string PathText(const std::filesystem::path& path);
