#include "ui/tester_app.h"
#include "ui/ui_support.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // The program ends when its main window closes; a box without owner left open must not end it earlier.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallFontSubstitutions();
    CTesterApp theApp;
    return theApp.Run();
}
