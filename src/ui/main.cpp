#include "ui/tester_app.h"
#include "ui/ui_support.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QTranslator>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The program ends when its main window closes; a box without owner left open must not end it earlier.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallFontSubstitutions();
    // Every text of the program is Chinese; the standard buttons of its boxes ("确定", "取消") should be too,
    // whatever the desktop's language.
    QTranslator qtTexts;
    if (qtTexts.load("qtbase_zh_CN", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QCoreApplication::installTranslator(&qtTexts);
    CTesterApp theApp;
    return theApp.Run();
}
