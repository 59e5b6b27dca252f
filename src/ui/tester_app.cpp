#include "ui/tester_app.h"

#include "ui/tester_dlg.h"

#include <QEventLoop>

int CTesterApp::Run(IMessageBoxService* boxes) {
    CTesterDlg dlg(m_state, boxes);
    // Not exec(): that makes the main window application-modal, and the receivers' boxes without owner,
    // shown while it runs, would then take no click or key. A local loop waits for the window to close.
    QEventLoop loop;
    QObject::connect(&dlg, &QDialog::finished, &loop, &QEventLoop::quit);
    dlg.show();
    loop.exec();
    return 0;
}
