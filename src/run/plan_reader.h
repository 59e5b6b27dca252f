// Reads a test plan from the text of a TOML file and checks all of it before anything is sent: every key
// known, every value of the right type and in range. A plan error names the file, line and column and what
// was expected there.
#pragma once

#include "run/plan.h"

#include <cstddef>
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

// `fileName` only names the plan in errors. A text longer than kMaxPlanBytes is an error at the place where
// it passes the limit.
std::variant<Plan, PlanError> ReadPlan(std::string_view text, const std::string& fileName);
