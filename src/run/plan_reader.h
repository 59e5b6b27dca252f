// Reads a test plan from the text of a TOML file and checks all of it before anything is sent: every key
// known, every value of the right type and in range. A plan error names the file, line and column and what
// was expected there.
#pragma once

#include "run/plan.h"

#include <string>
#include <string_view>
#include <variant>

struct PlanError {
    std::string file;
    PlanPosition where;
    std::string message;

    // "plan.toml:12:5: expected ..."
    std::string Text() const;
};

// `fileName` only names the plan in errors.
std::variant<Plan, PlanError> ReadPlan(std::string_view text, const std::string& fileName);
