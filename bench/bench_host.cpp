// The program exactly as main.cpp starts it, with two additions for measuring it from outside:
// it prints "SHOWN <steady clock ns>" when the main window is first painted, and with
// KESTRAVON_BENCH_OPEN_PORT=1 it then presses "打开串口" on the port page and prints "PORT_OPEN 1|0".
// The program itself starts with the port closed, so an idle measurement with the port open needs this.
#include "ui/tester_app.h"
#include "ui/tester_dlg.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class FirstPaintProbe : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::Paint || !watched->inherits("CTesterDlg"))
            return false;
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("SHOWN %lld\n", static_cast<long long>(
                                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
        std::fflush(stdout);
        qApp->removeEventFilter(this);
        auto* dlg = static_cast<CTesterDlg*>(watched);
        const char* open = std::getenv("KESTRAVON_BENCH_OPEN_PORT");
        if (open != nullptr && std::strcmp(open, "1") == 0) {
            QTimer::singleShot(0, dlg, [dlg] {
                dlg->PortPage().findChild<QPushButton*>("ctl1008")->click();
                std::printf("PORT_OPEN %d\n",
                            dlg->PortPage().findChild<QPushButton*>("ctl1008")->text() == QString("关闭串口")
                                ? 1
                                : 0);
                std::fflush(stdout);
            });
        }
        return false;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    InstallFontSubstitutions();
    FirstPaintProbe probe;
    app.installEventFilter(&probe);
    CTesterApp theApp;
    return theApp.Run();
}
