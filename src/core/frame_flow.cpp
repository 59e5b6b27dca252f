/*
 * Carries out the steps around a frame that the two protocols share, working on the page, main
 * window, port and message boxes reached through its arguments. A build starts with BeginBuild and
 * hands its hexadecimal text to SendBuiltFrame, or ends in ReportFieldError. A completed response
 * goes through FinishResponse, after which its error or its values are shown. Counters, the error
 * code and the received values live in the SharedState of the context.
 */
#include "core/frame_flow.h"

#include "core/hex_text.h"
#include "core/shown_value.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

namespace {

// Longer than any frame either builder composes.
constexpr std::size_t kFrameBufferBytes = 100;

} // namespace

std::string SendCounterText(int count) {
    return "发送计数:" + std::to_string(count);
}

std::string ReceiveCounterText(int count) {
    return "接收计数:" + std::to_string(count);
}

void BeginBuild(ProtocolContext& ctx, ICommandPage& page, std::string& rxText) {
    if (page.ReceiveDisplayLineCount() >= kReceiveDisplayMaxLines) {
        page.SetReceiveDisplayText("");
        rxText.clear();
    }
    ctx.state.ResetReceiveState();
}

void SendBuiltFrame(ProtocolContext& ctx, ICommandPage& page, const std::string& frameHex) {
    SharedState& state = ctx.state;
    if (!state.m_bPortOpen) {
        ctx.mainWindow.SetSendIndicatorLit(false);
        return;
    }
    ctx.mainWindow.SetSendIndicatorLit(true);
    std::uint8_t bytes[kFrameBufferBytes];
    // `count` is the number of bytes converted, which ends at the first non-hexadecimal pair or
    // when the buffer is full. The buffer lives only until this function returns, so a sink that
    // works later needs its own copy.
    const int count = HexTextToBytes(frameHex, bytes, sizeof bytes);
    ctx.port.WriteBytes(bytes, static_cast<std::uint32_t>(count));
    page.SetSendDisplayText(HexPairsWithBlanks(frameHex));
    ++state.m_nSendCount;
    ctx.mainWindow.SetSendCounterText(SendCounterText(state.m_nSendCount));
}

void StopCyclicSending(ICommandPage& page, bool& cyclic, bool uncheck) {
    if (uncheck)
        page.UncheckCyclic();
    cyclic = false;
    page.SetSendButtonCaption(kSendCaption);
    page.StopCyclicTimer();
}

void ReportFieldError(ProtocolContext& ctx, ICommandPage& page, bool& cyclic, MessageOwner owner,
                      std::string_view text) {
    if (page.IsCyclicChecked()) {
        page.EnableSendButton();
        StopCyclicSending(page, cyclic, true);
    }
    ctx.boxes.ShowMessage(owner, text, "错误提示", MessageIcon::Information);
    ctx.state.ResetReceiveState();
}

void FinishResponse(ProtocolContext& ctx, ICommandPage& page, std::string& rxText) {
    SharedState& state = ctx.state;
    state.m_bRxFlash = 1;
    ++state.m_nReceiveCount;
    ctx.mainWindow.SetReceiveCounterText(ReceiveCounterText(state.m_nReceiveCount));

    page.AppendReceiveLine(rxText);
    rxText.clear();
}

void ShowResponseError(ProtocolContext& ctx, std::span<const std::string_view> texts,
                       std::string_view caption) {
    const int code = ctx.state.m_nRxError;
    // The code is checked against both ends of `texts` before it is used as an index. An empty
    // entry marks a code that opens no box.
    if (code < 0 || code >= static_cast<int>(texts.size()) || texts[code].empty())
        return;
    ctx.boxes.ShowMessage(MessageOwner::None, texts[code], caption, MessageIcon::Error);
}

void ShowReceivedValues(ProtocolContext& ctx, ValuesPage page) {
    SharedState& state = ctx.state;
    // Texts past the received count stay empty, so the last loop also blanks fields left over from
    // a longer response. That loop reads kDataFields entries, so kMaxValues must not be smaller.
    std::array<std::string, kMaxValues> texts;
    const int count = std::clamp(state.m_nDataCount, 0, kMaxValues);
    for (int i = 0; i < count; ++i) {
        const ShownValue shown = ShownValue::FromRegister(state.m_anRxValue[i]);
        // A value shown as -5 is stored back as 5. The text made below keeps the sign, but the
        // array no longer holds the register as received.
        if (shown.kind == ShownValue::Kind::Number && shown.number < 0)
            state.m_anRxValue[i] = -shown.number;
        texts[i] = shown.Text();
    }
    ICommandPage* target = page == ValuesPage::Std      ? static_cast<ICommandPage*>(&ctx.stdPage)
                           : page == ValuesPage::Modbus ? static_cast<ICommandPage*>(&ctx.modbusPage)
                                                        : nullptr;
    if (target == nullptr)
        return;
    for (int i = 0; i < kDataFields; ++i)
        target->SetDataText(i, texts[i]);
}
