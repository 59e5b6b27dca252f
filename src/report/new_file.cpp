/*
 * Makes a new file, writes it straight through system calls and renames files, once for Windows
 * and once for POSIX systems. Write adds to m_nSize what the system took, and CutBack returns to a
 * size the caller noted before a failed Write. A failed Create or Write puts the system's reason
 * in m_strError, which Close leaves in place, so a caller can close first and read Error()
 * afterwards.
 */
#include "report/new_file.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

CNewFile::~CNewFile() {
    Close();
}

#ifdef _WIN32

namespace {

std::string LastErrorText() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

} // namespace

bool CNewFile::Create(const std::filesystem::path& path) {
    Close();
    m_path = path;
    m_nSize = 0;
    // CREATE_NEW fails on any name that exists, a link included.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        SetSystemError();
        return false;
    }
    m_handle = handle;
    return true;
}

bool CNewFile::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so one call gets at most 1 GiB (1u << 30); 2.5 GiB
        // needs at least three calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!IsOpen() || !::WriteFile(m_handle, bytes.data(), chunk, &written, nullptr) || written == 0) {
            SetSystemError();
            return false;
        }
        // Counted per call, so after a failure m_nSize includes the part that was written, and
        // CutBack needs the size from before the Write.
        m_nSize += written;
        bytes.remove_prefix(written);
    }
    return true;
}

void CNewFile::CutBack(std::uint64_t size) {
    if (!IsOpen())
        return;
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size);
    // SetEndOfFile cuts at the file pointer, so the pointer moves first; it then also stands where
    // the next Write continues.
    if (::SetFilePointerEx(m_handle, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(m_handle))
        m_nSize = size;
}

bool CNewFile::IsOpen() const {
    return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE;
}

void CNewFile::Close() {
    if (IsOpen())
        ::CloseHandle(m_handle);
    m_handle = nullptr;
}

void CNewFile::SetSystemError() {
    m_strError = LastErrorText();
}

bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::string* error) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is an error.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0))
        return true;
    *error = LastErrorText();
    return false;
}

std::string PathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

#else

bool CNewFile::Create(const std::filesystem::path& path) {
    Close();
    m_path = path;
    m_nSize = 0;
    // O_EXCL fails on any name that exists, a symbolic link included, and follows none.
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (m_fd < 0) {
        SetSystemError();
        return false;
    }
    return true;
}

bool CNewFile::Write(std::string_view bytes) {
    // A write that takes only part of the bytes is followed by one for the rest, which says why it fails.
    while (!bytes.empty()) {
        const ssize_t written = IsOpen() ? ::write(m_fd, bytes.data(), bytes.size()) : -1;
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            // A result of 0 sets no errno, so one is chosen here to give the message a reason.
            if (written == 0)
                errno = ENOSPC;
            SetSystemError();
            return false;
        }
        m_nSize += static_cast<std::uint64_t>(written);
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

void CNewFile::CutBack(std::uint64_t size) {
    // ftruncate leaves the file offset where it was; without the lseek the next Write would start
    // past the new end and leave a gap of zero bytes.
    if (IsOpen() && ::ftruncate(m_fd, static_cast<off_t>(size)) == 0 &&
        ::lseek(m_fd, static_cast<off_t>(size), SEEK_SET) >= 0)
        m_nSize = size;
}

bool CNewFile::IsOpen() const {
    return m_fd >= 0;
}

void CNewFile::Close() {
    if (m_fd >= 0)
        ::close(m_fd);
    // The system may give the same number to another file, so it is forgotten at once and a second
    // Close does nothing.
    m_fd = -1;
}

void CNewFile::SetSystemError() {
    m_strError = std::generic_category().message(errno);
}

bool RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                            std::string* error) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    // File systems without RENAME_NOREPLACE (vfat on a USB stick): a hard link fails as well on an existing
    // name; where there are no hard links either, the name is looked at first.
    if (errno == EINVAL || errno == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return true;
        }
        struct stat existing {};
        // errno still comes from link here: EEXIST goes straight to the error text, and another
        // reason leads to the lstat check.
        if (errno != EEXIST) {
            // lstat does not follow links, so a symbolic link whose target is gone also counts as
            // an existing name.
            if (::lstat(to.c_str(), &existing) == 0)
                errno = EEXIST;
            else if (::rename(from.c_str(), to.c_str()) == 0)
                return true;
        }
    }
    *error = std::generic_category().message(errno);
    return false;
}

std::string PathText(const std::filesystem::path& path) {
    return path.native();
}

#endif
