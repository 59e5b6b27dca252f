// The bytes of a plan file, read with care for files from elsewhere: only a regular file is read (never a
// device, a pipe or a folder, which could hand out bytes without end or none at all), and never more of it
// than a plan may have.
#pragma once

#include "run/plan_reader.h"

#include <filesystem>
#include <optional>
#include <string>

// At most kMaxPlanBytes + 1 bytes of the file, so that ReadPlan sees a file that is too large as one; or
// nothing with *error saying why ("not a regular file", the system's reason).
std::optional<std::string> ReadPlanFile(const std::filesystem::path& path, std::string* error);

// Reads the profiles a plan names from beside it: a path relative to the plan's folder, read as a plan is
// (ReadPlanFile). `planFileName` is the plan as errors name it; a profile is named the same way, by the
// plan's folder in those words and the path the plan gives ("examples/simulator-parameters.toml").
PlanProfileLoader ProfilesBeside(const std::filesystem::path& planPath, const std::string& planFileName);
