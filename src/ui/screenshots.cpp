// Renders the main window and each of its four pages to PNG files, for the README and for looking at the
// layout without a display: kestravon_ui_screenshots <output folder>.
#include "ui/app_state.h"
#include "ui/tester_dlg.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QDir>
#include <QTabBar>
#include <QTest>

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
    const QString path = dir.filePath(name);
    if (!widget->grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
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
    return ok ? 0 : 1;
}
