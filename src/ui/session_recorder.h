// The session record: every exchange of the window and every change of its port, as it happens, in a
// record file and in memory for the record window.
//
// The protocol code is left as it is; the recorder sees what it does through the interfaces it reaches
// the window by. The port it writes to is wrapped (each request's bytes), the port page tells each received
// byte once its receiver has handled it, and the verdict tap judges the response from the receive counter
// and the error box its last byte opened. The values are what the data fields show after the response's
// last byte was handled.
#pragma once

#include "core/byte_sink.h"
#include "core/exchange_record.h"
#include "core/ui_services.h"
#include "protocols/record_csv.h"
#include "protocols/verdict_tap.h"
#include "ui/record_file.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class CSessionRecorder : public QObject {
    Q_OBJECT
public:
    // The events the record window's table can show.
    static constexpr std::size_t kRecentEvents = 500;

    // `modbusChosen` tells which protocol the port page routes received bytes to.
    CSessionRecorder(IStdPage& stdPage, IModbusPage& modbusPage, IByteSink& port, IMessageBoxService& boxes,
                     IMainIndicators& mainWindow, std::function<bool()> modbusChosen,
                     QString folder = CRecordFile::DefaultFolder());
    // Writes what is still collected.
    ~CSessionRecorder() override;

    // What the protocol code is handed in place of the port, the box service and the main window.
    IByteSink& PortTap() { return m_portTap; }
    IMessageBoxService& BoxTap() { return m_boxTap; }
    IMainIndicators& IndicatorTap() { return m_indicatorTap; }

    // What the port page tells. `port` names the port ("COM1"); `settings` the line and protocol.
    void OnPortOpened(const QString& port, const QString& settings);
    void OnPortClosed();
    void OnLineSettings(const QString& settings);
    void OnPortLost();
    void OnRxCharHandled(unsigned byte);
    // Anything else worth keeping in the record (the instrument scan and its finds); `port` names the port
    // it concerns.
    void Note(const QString& port, const std::string& text);
    // An exchange that another user of the line made (the parameter window), with its own times: it takes
    // the session's clock.
    void TakeEvent(const QString& port, ExchangeEvent event);

    // Writes the collected lines now rather than at the frame.
    void WriteCollected();

    // The record file of this session; empty before the port was first opened.
    QString FilePath() const { return m_bStarted ? m_file.Path() : QString(); }
    QString Folder() const { return m_file.Folder(); }
    bool WriteFailed() const { return m_bFailed; }
    const std::deque<ExchangeEvent>& RecentEvents() const { return m_recent; }
    // What the window says when the record file could not be written.
    static QString WriteFailureText(const QString& path, const QString& reason);
    // The session's values as CSV.
    std::string Csv(const QString& toolNameAndVersion) const;

signals:
    // A line was recorded (also when the file could not take it).
    void Recorded(const ExchangeEvent& event);
    // The record file could not be written; told once a session.
    void WriteFailedOnce(const QString& path, const QString& reason);

private:
    class PortTapSink : public IByteSink {
    public:
        explicit PortTapSink(CSessionRecorder& recorder) : m_recorder(recorder) {}
        void WriteBytes(const std::uint8_t* bytes, std::uint32_t count) override;

    private:
        CSessionRecorder& m_recorder;
    };
    class BoxTapService : public IMessageBoxService {
    public:
        explicit BoxTapService(CSessionRecorder& recorder) : m_recorder(recorder) {}
        MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                                  MessageIcon icon, MessageButtons buttons) override;

    private:
        CSessionRecorder& m_recorder;
    };
    class IndicatorTapWindow : public IMainIndicators {
    public:
        explicit IndicatorTapWindow(CSessionRecorder& recorder) : m_recorder(recorder) {}
        void SetSendIndicatorLit(bool lit) override;
        void SetSendCounterText(const std::string& text) override;
        void SetReceiveCounterText(const std::string& text) override;

    private:
        CSessionRecorder& m_recorder;
    };

    std::string Protocol() const;
    ExchangeEvent Event(ExchangeKind kind) const;
    // Records the bytes received since the last response ended, without a verdict: a response cut short, or
    // bytes that never made one.
    // The record file is made with the session's first event that concerns a port.
    void StartSession(const QString& port);
    void FlushUnfinished();
    void RecordResponse(std::string verdict);
    void Record(ExchangeEvent event);
    // The record file takes the lines of a busy line once per frame of the window, those of a quiet line
    // and every change of the port at once.
    void WriteAtFrame(bool now);

    IStdPage& m_stdPage;
    IModbusPage& m_modbusPage;
    IByteSink& m_port;
    IMessageBoxService& m_boxes;
    IMainIndicators& m_mainWindow;
    std::function<bool()> m_modbusChosen;
    PortTapSink m_portTap{*this};
    BoxTapService m_boxTap{*this};
    IndicatorTapWindow m_indicatorTap{*this};

    CRecordFile m_file;
    bool m_bStarted = false;
    bool m_bFailed = false;
    QElapsedTimer m_sessionClock;
    QElapsedTimer m_sinceWrite;
    QTimer m_writeTimer;

    std::vector<std::uint8_t> m_lastRequest;
    std::vector<std::uint8_t> m_rxBytes;
    std::string m_rxProtocol;
    CVerdictTap m_verdictTap;
    // When the response being handled ended.
    std::int64_t m_responseUtcMs = 0;
    std::int64_t m_responseMonotonicMs = 0;

    std::deque<ExchangeEvent> m_recent;
    std::vector<std::string> m_lineSettings;
    std::vector<CsvValueRow> m_valueRows;
};
