// What both protocols do alike around a frame of their own: preparing a build, sending the built frame,
// stopping cyclic sending before a field-error box, ending a response and showing its values. Texts,
// captions and owners stay with each protocol.
#pragma once

#include "core/protocol_context.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// A receive display that has reached this many lines is emptied before the next build, so that the
// response to come never gives it more lines than the page shows.
inline constexpr int kReceiveDisplayMaxLines = 15;
// The receive display keeps at most this many characters of earlier responses; a new line is added after.
inline constexpr std::size_t kReceiveDisplayKeptChars = 49999;

// Before every build: empties a full receive display together with the response text being collected for
// it, and resets the receive state, which also abandons a response still arriving from an earlier frame.
void BeginBuild(ProtocolContext& ctx, ICommandPage& page, std::string& rxText);

// Sends the frame, given as hexadecimal text, while the port is open: lights the send indicator, writes the
// bytes, shows the frame in the page's send display and counts it ("发送计数:"). With the port closed the
// send indicator is only put out.
void SendBuiltFrame(ProtocolContext& ctx, ICommandPage& page, const std::string& frameHex);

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

// Which page's data fields ShowReceivedValues fills.
enum class ValuesPage : int { Std = 1, Modbus = 2 };

// Shows the values of the last response in the data fields of the standard page or the Modbus page:
// 7FFF as "HHHH", 8000 as "LLLL", a larger value as negative (its magnitude kept in m_anRxValue).
void ShowReceivedValues(ProtocolContext& ctx, ValuesPage page);
