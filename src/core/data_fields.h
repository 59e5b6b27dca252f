// The data fields of the two command pages: ten on each, "数据 0:" to "数据 9:" on the standard page and
// "数据 1:" to "数据10:" on the Modbus RTU page. A read response shows its values there, a write sends them;
// the trend, the session record's CSV and the plan runner take the values from them.
#pragma once

#include <string>

inline constexpr int kDataFields = 10;

// Which page's data fields.
enum class ValuesPage : int { Std = 1, Modbus = 2 };

// A field's caption without its colon: "数据 0" to "数据 9" (standard), "数据 1" to "数据10" (Modbus RTU).
std::string DataFieldCaption(ValuesPage page, int index);
