/*
 * Keeps the texts that a command page shows, together with a running count of line breaks in the
 * receive display and a set of change flags. Setters called for the protocol code raise the flag
 * of the part they change. The TakeTyped functions store text without a flag, so a view is not
 * told to redraw its own input.
 */
#include "core/command_page_model.h"

#include <algorithm>

namespace {

std::size_t LineBreaks(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

const std::string kNoText;

bool IsDataField(int index) {
    return index >= 0 && index < kDataFields;
}

} // namespace

void AppendKeptLine(std::string& display, std::string_view line) {
    display.resize(std::min(display.size(), kReceiveDisplayKeptChars));
    display += line;
    display += "\r\n";
}

void CCommandPageModel::SetReceiveText(std::string text) {
    TakeTypedReceiveText(std::move(text));
    m_changes |= kReceiveDisplay;
}

void CCommandPageModel::AppendReceiveLine(std::string_view line) {
    // The append below cuts the display back to 49999 characters, so the breaks in the tail are
    // subtracted while that tail still exists. Reversing the two steps would leave the line count
    // too high.
    if (m_receive.size() > kReceiveDisplayKeptChars)
        m_nReceiveBreaks -= LineBreaks(std::string_view(m_receive).substr(kReceiveDisplayKeptChars));
    AppendKeptLine(m_receive, line);
    m_nReceiveBreaks += LineBreaks(line) + 1;
    m_changes |= kReceiveDisplay;
}

void CCommandPageModel::SetSendText(std::string text) {
    m_send = std::move(text);
    m_changes |= kSendDisplay;
}

const std::string& CCommandPageModel::DataText(int index) const {
    return IsDataField(index) ? m_data[static_cast<std::size_t>(index)] : kNoText;
}

void CCommandPageModel::SetDataText(int index, std::string text) {
    if (!IsDataField(index))
        return;
    m_data[static_cast<std::size_t>(index)] = std::move(text);
    m_changes |= DataFieldPart(index);
}

void CCommandPageModel::TakeTypedReceiveText(std::string text) {
    m_receive = std::move(text);
    m_nReceiveBreaks = LineBreaks(m_receive);
}

void CCommandPageModel::TakeTypedSendText(std::string text) {
    m_send = std::move(text);
}

void CCommandPageModel::TakeTypedDataText(int index, std::string text) {
    if (IsDataField(index))
        m_data[static_cast<std::size_t>(index)] = std::move(text);
}
