/*
 * Passes calls on to the port, the message boxes and the main window, and turns what it sees on
 * the way into events. A request is recorded as it is written; received bytes gather one by one
 * until the verdict tap has a verdict or something cuts them off. All events end in Record, which
 * feeds the record file, the recent list and the Recorded signal, while good reads also leave rows
 * for the CSV text. StartSession starts the clock behind the monotonic times, which stay 0 until
 * then.
 */
#include "ui/session_recorder.h"

#include "core/shared_state.h"
#include "protocol_modbus/modbus_frame.h"
#include "ui/paint_pacer.h"

#include <QDir>

#include <utility>

CSessionRecorder::CSessionRecorder(IStdPage& stdPage, IModbusPage& modbusPage, IByteSink& port,
                                   IMessageBoxService& boxes, IMainIndicators& mainWindow,
                                   std::function<bool()> modbusChosen, QString folder)
    : m_stdPage(stdPage), m_modbusPage(modbusPage), m_port(port), m_boxes(boxes), m_mainWindow(mainWindow),
      m_modbusChosen(std::move(modbusChosen)), m_file(std::move(folder)) {
    m_writeTimer.setSingleShot(true);
    connect(&m_writeTimer, &QTimer::timeout, this, &CSessionRecorder::WriteCollected);
}

void CSessionRecorder::PortTapSink::WriteBytes(const std::uint8_t* bytes, std::uint32_t count) {
    m_recorder.m_port.WriteBytes(bytes, count);
    // Bytes still waiting when the next request goes out never became a response.
    m_recorder.FlushUnfinished();
    ExchangeEvent event = m_recorder.Event(ExchangeKind::Sent);
    event.bytes.assign(bytes, bytes + count);
    // RecordResponse needs the request later, to tell a Modbus RTU read and to build the CSV row.
    // It is copied here because the next line moves the event away.
    m_recorder.m_lastRequest = event.bytes;
    m_recorder.Record(std::move(event));
}

MessageResult CSessionRecorder::BoxTapService::ShowMessage(MessageOwner owner, std::string_view text,
                                                           std::string_view caption, MessageIcon icon,
                                                           MessageButtons buttons) {
    // The line is recorded once the response's last byte has been handed on.
    m_recorder.m_verdictTap.OnBox(owner, text);
    return m_recorder.m_boxes.ShowMessage(owner, text, caption, icon, buttons);
}

void CSessionRecorder::IndicatorTapWindow::SetSendIndicatorLit(bool lit) {
    m_recorder.m_mainWindow.SetSendIndicatorLit(lit);
}

void CSessionRecorder::IndicatorTapWindow::SetSendCounterText(const std::string& text) {
    m_recorder.m_mainWindow.SetSendCounterText(text);
}

// A new receive count marks the end of a response. The time is taken here, so whatever still
// happens before OnRxCharHandled takes the verdict does not shift it.
void CSessionRecorder::IndicatorTapWindow::SetReceiveCounterText(const std::string& text) {
    m_recorder.m_mainWindow.SetReceiveCounterText(text);
    m_recorder.m_verdictTap.OnResponseEnded();
    m_recorder.m_responseUtcMs = UtcNowMillis();
    m_recorder.m_responseMonotonicMs = m_recorder.m_bStarted ? m_recorder.m_sessionClock.elapsed() : 0;
}

std::string CSessionRecorder::Protocol() const {
    return std::string(m_modbusChosen() ? kRecordProtocolModbus : kRecordProtocolStd);
}

ExchangeEvent CSessionRecorder::Event(ExchangeKind kind) const {
    ExchangeEvent event;
    event.kind = kind;
    event.utcMs = UtcNowMillis();
    event.monotonicMs = m_bStarted ? m_sessionClock.elapsed() : 0;
    if (kind == ExchangeKind::Sent || kind == ExchangeKind::Received)
        event.protocol = Protocol();
    return event;
}

// Only the first call does anything. The flag is set before the file is started, so a failed start
// is not tried again by later events.
void CSessionRecorder::StartSession(const QString& port) {
    if (m_bStarted)
        return;
    m_bStarted = true;
    m_sessionClock.start();
    if (!m_file.Start(UtcNowMillis(), port) && !m_bFailed) {
        m_bFailed = true;
        emit WriteFailedOnce(m_file.Path(), m_file.Error());
    }
}

void CSessionRecorder::OnPortOpened(const QString& port, const QString& settings) {
    StartSession(port);
    ExchangeEvent event = Event(ExchangeKind::Opened);
    event.text = (port + ' ' + settings).toStdString();
    // Only a repeat of the latest entry is dropped: settings A, A, B, A leave A, B, A.
    if (m_lineSettings.empty() || m_lineSettings.back() != event.text)
        m_lineSettings.push_back(event.text);
    Record(std::move(event));
}

// The flush comes first so that leftover bytes stand before the closing in the record.
void CSessionRecorder::OnPortClosed() {
    FlushUnfinished();
    Record(Event(ExchangeKind::Closed));
}

void CSessionRecorder::OnLineSettings(const QString& settings) {
    ExchangeEvent event = Event(ExchangeKind::Settings);
    event.text = settings.toStdString();
    m_lineSettings.push_back(event.text);
    Record(std::move(event));
}

void CSessionRecorder::Note(const QString& port, const std::string& text) {
    StartSession(port);
    ExchangeEvent event = Event(ExchangeKind::Note);
    event.text = text;
    Record(std::move(event));
}

// The event keeps its own UTC time; only the monotonic time is replaced, which is why the session
// has to be started first.
void CSessionRecorder::TakeEvent(const QString& port, ExchangeEvent event) {
    StartSession(port);
    event.monotonicMs = m_sessionClock.elapsed();
    Record(std::move(event));
}

void CSessionRecorder::OnPortLost() {
    FlushUnfinished();
    Record(Event(ExchangeKind::Lost));
}

// Runs after the receiver has handled the byte, so a verdict may already be waiting. The byte is
// added before the verdict is taken, or a response would lose its last byte to the next one.
void CSessionRecorder::OnRxCharHandled(unsigned byte) {
    if (m_rxBytes.empty())
        m_rxProtocol = Protocol();
    m_rxBytes.push_back(static_cast<std::uint8_t>(byte));
    if (std::optional<std::string> verdict = m_verdictTap.TakeVerdict())
        RecordResponse(std::move(*verdict));
    else if (m_rxBytes.size() >= kMaxRecordedBytesPerLine)
        FlushUnfinished();
}

// The event carries an empty verdict and the time of the flush, not that of the last byte. The
// protocol is the one chosen when the first byte came, even if the choice has changed since.
void CSessionRecorder::FlushUnfinished() {
    if (m_rxBytes.empty())
        return;
    ExchangeEvent event = Event(ExchangeKind::Received);
    event.protocol = m_rxProtocol;
    event.bytes = std::move(m_rxBytes);
    m_rxBytes.clear();
    Record(std::move(event));
}

void CSessionRecorder::RecordResponse(std::string verdict) {
    ExchangeEvent event = Event(ExchangeKind::Received);
    event.utcMs = m_responseUtcMs;
    event.monotonicMs = m_responseMonotonicMs;
    if (!m_rxBytes.empty())
        event.protocol = m_rxProtocol;
    event.bytes = std::move(m_rxBytes);
    m_rxBytes.clear();
    // Compared before the next line moves the text away.
    const bool good = verdict == kRecordVerdictGood;
    event.verdict = std::move(verdict);
    // Values only where the receiver showed them: a good response to a read (the standard page's "读", the
    // Modbus RTU function 03 of the request).
    const bool modbus = event.protocol == kRecordProtocolModbus;
    const bool read = modbus ? IsModbusReadRequest(m_lastRequest) : m_stdPage.IsChecked(StdRadio::Read);
    if (good && read) {
        // The two page types have no common type for the conditional operator, hence the casts to
        // their shared base.
        const ICommandPage& page = modbus ? static_cast<const ICommandPage&>(m_modbusPage)
                                          : static_cast<const ICommandPage&>(m_stdPage);
        for (int i = 0; i < kDataFields; ++i)
            event.values.push_back(page.DataText(i));
        // Only trailing blanks go, so that positions still match the data fields: "200", "",
        // "700", "" becomes "200", "", "700".
        while (!event.values.empty() && event.values.back().empty())
            event.values.pop_back();
        if (auto row = MakeCsvValueRow(event.utcMs, event.protocol, m_lastRequest, event.values))
            m_valueRows.push_back(*row);
    }
    Record(std::move(event));
}

CSessionRecorder::~CSessionRecorder() {
    // Nobody is told of a failure any more.
    m_file.Write();
}

// After a write failure the file gets no more lines, but the recent list and the signal go on. The
// 501st event pushes out the oldest.
void CSessionRecorder::Record(ExchangeEvent event) {
    if (m_file.IsOpen() && !m_bFailed) {
        m_file.Collect(ExchangeJsonLine(event));
        WriteAtFrame(event.kind != ExchangeKind::Sent && event.kind != ExchangeKind::Received);
    }
    m_recent.push_back(event);
    if (m_recent.size() > kRecentEvents)
        m_recent.pop_front();
    emit Recorded(m_recent.back());
}

// Before the first write the clock is invalid and counts as a full frame, so that line goes out at
// once.
void CSessionRecorder::WriteAtFrame(bool now) {
    // A frame after the last write, the lines go out with the next one collected; the timer writes a line
    // that no other follows a frame after it came. A busy line is so written within the wake-ups of its own
    // responses, not woken once more each frame by the timer.
    const qint64 sinceWrite = m_sinceWrite.isValid() ? m_sinceWrite.elapsed() : CPaintPacer::kFrameMs;
    if (now || sinceWrite >= CPaintPacer::kFrameMs) {
        WriteCollected();
    } else if (!m_writeTimer.isActive()) {
        m_writeTimer.start(CPaintPacer::kFrameMs);
    }
}

// Stops the timer first, since this write takes the lines it was waiting for. The frame is counted
// from the start of the write, whether or not it succeeds.
void CSessionRecorder::WriteCollected() {
    m_writeTimer.stop();
    if (!m_file.HasCollected())
        return;
    m_sinceWrite.start();
    if (!m_file.Write() && !m_bFailed) {
        m_bFailed = true;
        emit WriteFailedOnce(m_file.Path(), m_file.Error());
    }
}

QString CSessionRecorder::WriteFailureText(const QString& path, const QString& reason) {
    QString text = QString("记录文件无法写入，本次不再记录:\n%1").arg(QDir::toNativeSeparators(path));
    if (!reason.isEmpty())
        text += "\n" + reason;
    return text;
}

// Built from the session's own lists, not from the recent events, so it is not limited to the last
// 500.
std::string CSessionRecorder::Csv(const QString& toolNameAndVersion) const {
    return SessionCsv(toolNameAndVersion.toStdString(), m_lineSettings, m_valueRows);
}
