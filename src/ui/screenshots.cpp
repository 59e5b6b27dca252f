// Renders the main window and each of its four pages, and the trend window after a set-point change, to PNG
// files, for the README and for looking at the layout without a display: kestravon_ui_screenshots <output
// folder>.
//
// The trend window is fed the events a session records: ten minutes of reads every 200 ms of a controller
// whose measured value (数据 0) follows its set point (数据 1) from 200 to 700 with an overshoot, and of the
// output it reads over Modbus RTU (数据 1 there); on the way a sensor that reads HHHH for a few seconds, some
// responses with a bad block check, and half a minute with the port closed.
#include "core/shown_value.h"
#include "ui/app_state.h"
#include "ui/tester_dlg.h"
#include "ui/trend_chart.h"
#include "ui/trend_window.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QTabBar>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// No box is expected while the windows are drawn; should one come, it is answered at once.
class AnswerEveryBox : public IMessageBoxService {
public:
    MessageResult ShowMessage(MessageOwner, std::string_view text, std::string_view, MessageIcon,
                              MessageButtons buttons) override {
        std::fprintf(stderr, "unexpected box: %.*s\n", static_cast<int>(text.size()), text.data());
        return buttons == MessageButtons::OkCancel ? MessageResult::Cancel : MessageResult::Ok;
    }
};

bool Save(QWidget* widget, const QDir& dir, const QString& name) {
    QApplication::processEvents();
    const QString path = dir.filePath(name);
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

constexpr int kReadMs = 200;
constexpr int kReads = 10 * 60 * 1000 / kReadMs;
constexpr int kStepRead = 2 * 60 * 1000 / kReadMs; // the set point changes 2 minutes in
constexpr double kSetPointBefore = 200;
constexpr double kSetPointAfter = 700;

// The measured value of a loop with damping 0.45 settling in about 60 s, plus a little sensor noise.
double MeasuredValue(int read) {
    if (read < kStepRead)
        return kSetPointBefore + std::sin(read * 0.7) * 1.5;
    const double t = (read - kStepRead) * kReadMs / 1000.0;
    const double damping = 0.45;
    const double omega = 4.0 / (damping * 60);
    const double damped = omega * std::sqrt(1 - damping * damping);
    const double shape =
        std::exp(-damping * omega * t) *
        (std::cos(damped * t) + damping / std::sqrt(1 - damping * damping) * std::sin(damped * t));
    return kSetPointAfter + (kSetPointBefore - kSetPointAfter) * shape + std::sin(read * 0.7) * 1.5;
}

ExchangeEvent Event(ExchangeKind kind, std::int64_t utcMs, std::string_view protocol = {}) {
    ExchangeEvent event;
    event.kind = kind;
    event.utcMs = utcMs;
    event.protocol = std::string(protocol);
    return event;
}

void FeedSession(CTrendWindow& window, std::int64_t start) {
    window.AddEvent(Event(ExchangeKind::Opened, start - 1000));
    for (int read = 0; read < kReads; ++read) {
        const std::int64_t t = start + static_cast<std::int64_t>(read) * kReadMs;
        if (read == 7 * 60 * 5) // 7 minutes in: the cable is pulled for half a minute
            window.AddEvent(Event(ExchangeKind::Lost, t));
        if (read == 7 * 60 * 5 + 150)
            window.AddEvent(Event(ExchangeKind::Opened, t));
        if (read >= 7 * 60 * 5 && read < 7 * 60 * 5 + 150)
            continue;

        ExchangeEvent response = Event(ExchangeKind::Received, t, kRecordProtocolStd);
        const bool badCheck = read % 700 == 333;
        response.verdict = badCheck ? "校验码错误" : std::string(kRecordVerdictGood);
        if (!badCheck) {
            const bool sensorBreak = read >= 5 * 60 * 5 && read < 5 * 60 * 5 + 20;
            response.values = {
                sensorBreak ? std::string(kShownOverRange) : std::to_string(std::lround(MeasuredValue(read))),
                std::to_string(static_cast<int>(read < kStepRead ? kSetPointBefore : kSetPointAfter))};
        }
        window.AddEvent(response);

        // The output, read over Modbus RTU every other cycle: full while the value is far below its set
        // point.
        if (read % 2 == 0) {
            ExchangeEvent output = Event(ExchangeKind::Received, t + 100, kRecordProtocolModbus);
            output.verdict = std::string(kRecordVerdictGood);
            const double error = (read < kStepRead ? kSetPointBefore : kSetPointAfter) - MeasuredValue(read);
            output.values = {std::to_string(std::clamp(std::lround(150 + error * 2), 0L, 1000L))};
            window.AddEvent(output);
        }
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    InstallFontSubstitutions();
    const QDir dir(argc > 1 ? argv[1] : ".");
    if (!dir.exists()) {
        std::fprintf(stderr, "no folder %s\n", qPrintable(dir.path()));
        return 2;
    }

    AnswerEveryBox boxes;
    AppState state;
    CTesterDlg dlg(state, &boxes);
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg))
        return 1;

    auto* tabs = dlg.findChild<QTabBar*>("tabBar1000");
    const QList<std::pair<QWidget*, QString>> pages = {{&dlg.PortPage(), "page_port_settings.png"},
                                                       {&dlg.StdPage(), "page_standard_protocol.png"},
                                                       {&dlg.ModbusPage(), "page_modbus_rtu.png"},
                                                       {&dlg.MakerPage(), "page_maker.png"}};
    bool ok = true;
    for (int i = 0; i < pages.size(); ++i) {
        tabs->setCurrentIndex(i);
        QApplication::processEvents();
        ok = Save(pages[i].first, dir, pages[i].second) && ok;
    }
    tabs->setCurrentIndex(0);
    QApplication::processEvents();
    ok = Save(&dlg, dir, "main_window.png") && ok;

    CTrendWindow window;
    window.resize(1100, 680);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        return 1;
    // A fixed afternoon, so that the pictures do not change from run to run (in the machine's time zone).
    const std::int64_t start = QDateTime(QDate(2026, 12, 16), QTime(14, 20)).toMSecsSinceEpoch();
    FeedSession(window, start);

    window.findChild<QCheckBox*>("trendSeries0_1")->setChecked(true);
    window.findChild<QCheckBox*>("trendCursors")->setChecked(true);
    // Cursor 1 on the set-point change, cursor 2 on the overshoot's peak.
    const auto timeOf = [&](int read) { return start + static_cast<std::int64_t>(read) * kReadMs; };
    int peak = kStepRead;
    for (int read = kStepRead; read < kStepRead + 60 * 5; ++read)
        peak = MeasuredValue(read) > MeasuredValue(peak) ? read : peak;
    window.Chart().SetCursors(timeOf(kStepRead), timeOf(peak));
    ok = Save(&window, dir, "trend_window.png");

    // The first minute after the change, the Modbus RTU output hidden, the cursors on the rise from 10 % to
    // 90 % of the step: the rise time is their Δt.
    window.findChild<QCheckBox*>("trendSeries1_0")->setChecked(false);
    window.Chart().ZoomTo(timeOf(kStepRead) - 10'000, timeOf(kStepRead) + 50'000);
    const auto crossing = [&](double fraction) {
        int read = kStepRead;
        while (MeasuredValue(read) < kSetPointBefore + fraction * (kSetPointAfter - kSetPointBefore))
            ++read;
        return timeOf(read);
    };
    window.Chart().SetCursors(crossing(0.1), crossing(0.9));
    ok = Save(&window, dir, "trend_window_zoomed.png") && ok;
    return ok ? 0 : 1;
}
