// The bytes of a plan file, read with care for files from elsewhere: only a regular file is read (never a
// device, a pipe or a folder, which could hand out bytes without end or none at all), and never more of it
// than a plan may have.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

// At most kMaxPlanBytes + 1 bytes of the file, so that ReadPlan sees a file that is too large as one; or
// nothing with *error saying why ("not a regular file", the system's reason).
std::optional<std::string> ReadPlanFile(const std::filesystem::path& path, std::string* error);
