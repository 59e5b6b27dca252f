#include "ui/tester_app.h"

#include "ui/tester_dlg.h"

int CTesterApp::Run(IMessageBoxService* boxes) {
    CTesterDlg dlg(m_state, boxes);
    dlg.exec();
    return 0;
}
