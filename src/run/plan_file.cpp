/*
 * Reads a file into memory up to a size limit, with the Windows or the POSIX calls, and finds the
 * profiles a plan names in the plan's own folder. Both forms of ReadPlanFile open the file first
 * and then examine what they opened, so what is checked is also what is read. The loader from
 * ProfilesBeside uses the same function, then parses the bytes as a profile.
 */
#include "run/plan_file.h"

#include "run/parameter_profile.h"

#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>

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
    // Sharing for writing lets the file be read while another program, such as an editor, has it
    // open for writing.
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
    // Still reads when exactly kMaxPlanBytes are held: only one more read shows whether the file
    // ends there or goes on.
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
    // The last block may go past the limit by nearly the whole buffer. One byte over is enough for
    // ReadPlan to refuse the text as too large.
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
    // fstat looks at the open descriptor, not the path, so a file exchanged under that name after
    // the open makes no difference.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        *error = kNotRegular;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() <= kMaxPlanBytes) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before it gave any bytes; that is no error of the file, so
        // it is tried again.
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

PlanProfileLoader ProfilesBeside(const std::filesystem::path& planPath, const std::string& planFileName) {
#ifdef _WIN32
    constexpr const char* kSeparators = "/\\";
#else
    constexpr const char* kSeparators = "/";
#endif
    // The folder is kept with its separator: "examples/plan.toml" gives "examples/", and a bare
    // "plan.toml" gives nothing, so a profile's name can simply be appended.
    const std::size_t folderEnd = planFileName.find_last_of(kSeparators);
    const std::string folderName =
        folderEnd == std::string::npos ? "" : planFileName.substr(0, folderEnd + 1);
    // The folder and its name are captured by value, so the loader may be used after both
    // arguments are gone.
    return [folder = planPath.parent_path(), folderName](const std::string& path) -> PlanProfileRead {
        // The plan's texts are UTF-8.
        const std::filesystem::path file =
            folder / std::filesystem::path(std::u8string(path.begin(), path.end()));
        const std::string fileName = folderName + path;
        std::string error;
        const std::optional<std::string> bytes = ReadPlanFile(file, &error);
        if (!bytes)
            return "cannot read " + fileName + ": " + error;
        // A file that cannot be read comes back as a text, for the plan's reader to place at the
        // plan's profile key; a fault inside the profile comes back as a PlanError with the
        // profile's own file and position.
        auto read = ReadParameterProfile(*bytes, fileName);
        if (auto* failure = std::get_if<PlanError>(&read))
            return std::move(*failure);
        return std::make_shared<const ParameterProfile>(std::get<ParameterProfile>(std::move(read)));
    };
}
