// The verdict on a response, taken from what the protocol code does while the response's last byte is
// handled: the receiver counts the response (the main window's receive counter changes) once it has ended,
// then opens its error box, without owner, for a response it found wrong. The window's session recorder and
// the plan runner's headless pages both judge responses by this one rule.
#pragma once

#include "core/ui_services.h"

#include <optional>
#include <string>
#include <string_view>

class CVerdictTap {
public:
    // The receive counter changed: the byte being handled has ended a response.
    void OnResponseEnded() { m_bResponseEnded = true; }
    // A message box opens. Only the first box without owner after the response ended is its verdict: the
    // builders' field-error boxes have the page as owner and judge no response.
    void OnBox(MessageOwner owner, std::string_view text);
    // The byte has been handed on: the verdict on the response it ended ("good" or the box's text), or
    // nothing when it ended none. The tap is then ready for the next response.
    std::optional<std::string> TakeVerdict();

private:
    bool m_bResponseEnded = false;
    std::optional<std::string> m_boxVerdict;
};
