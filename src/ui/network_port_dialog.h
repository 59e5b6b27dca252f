// The small dialog beside the port settings page's port list that names a serial device server's port for
// one COMn (tcp://HOST:PORT or rfc2217://HOST:PORT), for this run only: the window keeps no settings, and a
// Windows user has no KESTRAVON_COMn to set. An empty name gives COMn its own device back.
#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

class CNetworkPortDialog : public QDialog {
public:
    // Shows the network port that COMn opens now, if any.
    CNetworkPortDialog(unsigned portnr, QWidget* parent);

    // The name the technician gave: a whole network port name, or empty.
    QString Url() const;

    static constexpr const char* kCaption = "网络...";

private:
    // OK is offered only for a whole name or none; the hint says what is missing.
    void OnTextChanged();

    QLineEdit* m_pUrl = nullptr;
    QLabel* m_pProblem = nullptr;
    QPushButton* m_pOk = nullptr;
};
