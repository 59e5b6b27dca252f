// The name of a table row's test in GoogleTest's output: its description with every character that a test
// name cannot hold turned into '_'.
#pragma once

#include <cctype>
#include <string>
#include <string_view>

inline std::string CaseName(std::string_view what) {
    std::string name;
    for (const char c : what)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}
