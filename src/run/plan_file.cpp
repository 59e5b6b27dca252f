#include "run/plan_file.h"

#include "run/plan_reader.h"

#include <cerrno>
#include <system_error>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr const char* kNotRegular = "not a regular file (a folder, a device or a pipe); a plan is a file";

} // namespace

#ifdef _WIN32

std::optional<std::string> ReadPlanFile(const std::filesystem::path& path, std::string* error) {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = std::system_category().message(static_cast<int>(::GetLastError()));
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        ::CloseHandle(file);
        *error = kNotRegular;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= kMaxPlanBytes) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            *error = std::system_category().message(static_cast<int>(::GetLastError()));
            ::CloseHandle(file);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
    ::CloseHandle(file);
    if (bytes.size() > kMaxPlanBytes + 1)
        bytes.resize(kMaxPlanBytes + 1);
    return bytes;
}

#else

std::optional<std::string> ReadPlanFile(const std::filesystem::path& path, std::string* error) {
    // O_NONBLOCK: opening a pipe waits for no writer. The file is looked at before a byte is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        *error = std::generic_category().message(errno);
        return std::nullopt;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = kNotRegular;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= kMaxPlanBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            *error = std::generic_category().message(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    if (bytes.size() > kMaxPlanBytes + 1)
        bytes.resize(kMaxPlanBytes + 1);
    return bytes;
}

#endif
