// Reads a test plan from the text of a TOML file and checks all of it before anything is sent: every key
// known, every value of the right type and in range. A plan error names the file, line and column and what
// was expected there.
#pragma once

#include "run/plan.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

// Limits that no real plan comes near; each keeps what a plan from elsewhere can make the runner hold,
// print and write small (a report, a JUnit file and a console line a step).
inline constexpr std::size_t kMaxPlanBytes = 1024 * 1024;
inline constexpr std::size_t kMaxPlanTextChars = 200; // any text of the plan: names, port
inline constexpr std::size_t kMaxPlanSteps = 1000;

struct PlanError {
    std::string file;
    PlanPosition where;
    std::string message;

    // "plan.toml:12:5: expected ..."
    std::string Text() const;
};

struct ParameterProfile;

// What reading the parameter profile that a plan names gives: the profile; the error in it, at the profile's
// own file, line and column; or why the file could not be read at all.
using PlanProfileRead = std::variant<std::shared_ptr<const ParameterProfile>, PlanError, std::string>;
// Reads the profile a plan names, `path` as the plan writes it (relative to the plan's folder). The reader
// itself reads no file: whoever knows where the plan lies gives it this (ProfilesBeside, plan_file.h).
using PlanProfileLoader = std::function<PlanProfileRead(const std::string& path)>;

// `fileName` only names the plan in errors. A text longer than kMaxPlanBytes is an error at the place where
// it passes the limit. A plan that names a profile (`profile = "FILE"`) has it read by `loadProfile`, and its
// steps may then name parameters and give values in their units; without a loader such a plan is refused.
std::variant<Plan, PlanError> ReadPlan(std::string_view text, const std::string& fileName,
                                       const PlanProfileLoader& loadProfile = {});
