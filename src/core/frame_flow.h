// What both protocols do alike around a frame of their own: preparing a build, sending the built frame,
// stopping cyclic sending, ending a response and showing its values, with the captions of Send and of the
// main window's counters that both pages and the main window use. Texts, captions and owners of a single
// protocol stay with it.
#pragma once

#include "core/command_page_model.h"
#include "core/data_fields.h"
#include "core/protocol_context.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// A receive display that has reached this many lines is emptied before the next build, so that the
// response to come never gives it more lines than the page shows.
inline constexpr int kReceiveDisplayMaxLines = 15;

// The caption of Send before the first cyclic run, with its Alt+S mnemonic.
inline constexpr const char* kSendCaptionFirst = "发 送(&S)";
// Its caption after any cyclic run.
inline constexpr const char* kSendCaption = "发 送";
// Its caption while cyclic sending runs.
inline constexpr const char* kCancelCyclicCaption = "取消循环发送";

// The main window's counters as they read for a count: "发送计数:12", "接收计数:12".
std::string SendCounterText(int count);
std::string ReceiveCounterText(int count);

// Before every build: empties a full receive display together with the response text being collected for
// it, and resets the receive state, which also abandons a response still arriving from an earlier frame.
void BeginBuild(ProtocolContext& ctx, ICommandPage& page, std::string& rxText);

// Sends the frame, given as hexadecimal text, while the port is open: lights the send indicator, writes the
// bytes, shows the frame in the page's send display and counts it ("发送计数:"). With the port closed the
// send indicator is only put out.
void SendBuiltFrame(ProtocolContext& ctx, ICommandPage& page, const std::string& frameHex);

// Stops cyclic sending on the page: `cyclic` (the page's flag in SharedState) is cleared, Send reads
// kSendCaption again and the page's timer stops. With `uncheck` the check box is cleared too; without it the
// box stays checked, so the next Send starts again with the period then in the field.
void StopCyclicSending(ICommandPage& page, bool& cyclic, bool uncheck);

// A field error found by a builder: cyclic sending is stopped before the box opens, since its timer would
// otherwise keep building the same bad request while the box waits; then the box ("错误提示", information
// icon, owned by the page) and a reset of the receive state.
void ReportFieldError(ProtocolContext& ctx, ICommandPage& page, bool& cyclic, MessageOwner owner,
                      std::string_view text);

// The common end of a response: flashes the receive indicator, counts the response ("接收计数:") and
// appends the collected text as one line to the receive display. The receiver then shows its error or the
// values and resets.
void FinishResponse(ProtocolContext& ctx, ICommandPage& page, std::string& rxText);

// Shows the text that `texts` holds for m_nRxError in a box without owner window, with the protocol's
// caption; a code without a text shows nothing.
void ShowResponseError(ProtocolContext& ctx, std::span<const std::string_view> texts,
                       std::string_view caption);

// Shows the values of the last response in the data fields of the standard page or the Modbus page, each as
// ShownValue shows it; a negative value's magnitude is kept in m_anRxValue.
void ShowReceivedValues(ProtocolContext& ctx, ValuesPage page);
