// Text helpers the report writers share.
#pragma once

#include "report/run_report.h"

#include <cstdint>
#include <string>
#include <string_view>

// The text made safe for HTML and XML alike, in element content and in quoted attribute values: markup
// characters and both quotes become character references; a byte that is not part of valid UTF-8 becomes
// U+FFFD; a control character, which XML 1.0 cannot carry even as a reference, is shown by its picture
// (U+2400 to U+2421, "␀" for NUL); tab, line feed and carriage return stay, as references.
std::string EscapeMarkup(std::string_view text);

// The text as a console may show it: every control character (tab, line feed and NUL among them) by its
// picture, a byte that is not part of valid UTF-8 as U+FFFD, all of it (a NUL cuts nothing short). So
// nothing from a plan, the command line or the line can move the cursor, clear the screen, set the
// window's title or start a line of its own.
std::string VisibleText(std::string_view text);

// The step's values as one text: "500, HHHH"; empty when none were read.
std::string JoinedValues(const StepOutcome& step);

// A duration in milliseconds as seconds with three decimals: "1.250".
std::string SecondsText(std::int64_t milliseconds);
