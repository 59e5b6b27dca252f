#include "serial/com_ports.h"
#include "serial/serial_port.h"
#include "ui/tester_app.h"
#include "ui/ui_support.h"

#ifndef _WIN32
#include "serial/port_listing.h"
#endif

#include <QApplication>
#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

#ifndef _WIN32
// The options that only print and end the program: they must work without a display, so they are
// handled before any window system is reached. (Windows shows help and version in a box instead.)
bool OnlyPrints(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-h" || argument == "-?" || argument == "--help" || argument == "--help-all" ||
            argument == "-v" || argument == "--version" || argument == "--list-ports")
            return true;
    }
    return false;
}

std::string ListPortsText() {
    std::vector<port_listing::ComPort> ports;
    for (unsigned n = kFirstComPort; n <= kLastComPort; ++n) {
        const std::string variable = "KESTRAVON_COM" + std::to_string(n);
        const char* named = std::getenv(variable.c_str());
        ports.push_back({n, CSerialPort::DeviceName(n), named != nullptr && *named != '\0'});
    }
    return port_listing::ListPorts(ports, "/");
}
#endif

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication::setApplicationName("kestravon_tester");
    QCoreApplication::setApplicationVersion(KESTRAVON_VERSION);
    QCommandLineParser parser;
    QString description =
        "Test tool for the serial interface of KESTRAVON temperature controllers: the KESTRAVON Standard\n"
        "protocol and Modbus RTU functions 03, 06 and 10 on COM1 to COM8.";
#ifndef _WIN32
    description +=
        QString("\n\n") + CSerialPort::kDeviceNameHelp + ", for example KESTRAVON_COM3=/dev/ttyUSB0.";
#endif
    description += "\n\nGuide: docs/window.md in the source of kestravon-tester.";
    parser.setApplicationDescription(description);
    parser.addHelpOption();
    parser.addVersionOption();
#ifndef _WIN32
    const QCommandLineOption listPorts(
        "list-ports",
        "Print the device that each of COM1 to COM8 opens, the serial devices of this system and "
        "the line that reaches each of them, then exit.");
    parser.addOption(listPorts);
#endif

#ifndef _WIN32
    if (OnlyPrints(argc, argv)) {
        QCoreApplication app(argc, argv);
        // --help and --version print and end the program here, as does an option it does not know.
        parser.process(app);
        if (parser.isSet(listPorts))
            std::fputs(ListPortsText().c_str(), stdout);
        return 0;
    }
#endif

    QApplication app(argc, argv);
    // The window system's own options are gone by now; anything else unknown ends the program.
    parser.process(app);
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
