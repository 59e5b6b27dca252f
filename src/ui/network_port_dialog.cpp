/*
 * Asks which network port one COM number should open, and enables OK while the text is empty or a
 * complete address. The dialog changes no port itself; the result is read with Url. A change of
 * the text runs OnTextChanged, which sets the OK button and the problem line together.
 */
#include "ui/network_port_dialog.h"

#include "core/net_address.h"
#include "serial/com_ports.h"
#include "serial/serial_port.h"
#include "ui/ui_support.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr const char* kTitle = "网络端口";
constexpr const char* kHint = "tcp://主机:端口　原始TCP，线路设置由设备服务器决定\n"
                              "rfc2217://主机:端口　RFC 2217，本工具设置远端串口的线路\n"
                              "连接不加密；只在本次运行中有效，下次打开串口时生效。";
constexpr const char* kIncomplete = "地址不完整或有误";

} // namespace

CNetworkPortDialog::CNetworkPortDialog(unsigned portnr, QWidget* parent) : QDialog(parent) {
    setWindowTitle(kTitle);
    setObjectName("dlgNetworkPort");
    const QString prompt =
        QString::fromStdString(ComPortName(portnr)) + " 打开的网络端口（留空则打开串口本身）:";
    auto* label = new QLabel(prompt, this);
    NameControl(label, "lblNetworkPort", prompt);
    m_pUrl = new QLineEdit(this);
    NameControl(m_pUrl, "editNetworkPort", prompt);
    label->setBuddy(m_pUrl);
    // A COM number that opens an ordinary device leaves the field empty, which stands for that
    // device.
    if (const std::string named = CSerialPort::DeviceName(portnr); IsNetAddress(named))
        m_pUrl->setText(QString::fromStdString(named));
    m_pUrl->setMinimumWidth(fontMetrics().horizontalAdvance(QString(40, 'x')));
    auto* hint = new QLabel(kHint, this);
    NameControl(hint, "lblNetworkPortHint", kHint);
    m_pProblem = new QLabel(this);
    NameControl(m_pProblem, "lblNetworkPortProblem", QString());

    auto* buttons = new QDialogButtonBox(this);
    m_pOk = buttons->addButton("确定", QDialogButtonBox::AcceptRole);
    NameControl(m_pOk, "btnNetworkPortOk", "确定");
    QPushButton* cancel = buttons->addButton("取消", QDialogButtonBox::RejectRole);
    NameControl(cancel, "btnNetworkPortCancel", "取消");
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the text above was filled in, because OnTextChanged needs m_pProblem and
    // m_pOk, which were still null then; the call at the end makes the first check.
    connect(m_pUrl, &QLineEdit::textChanged, this, &CNetworkPortDialog::OnTextChanged);

    auto* column = new QVBoxLayout(this);
    column->addWidget(label);
    column->addWidget(m_pUrl);
    column->addWidget(hint);
    column->addWidget(m_pProblem);
    column->addWidget(buttons);
    OnTextChanged();
}

QString CNetworkPortDialog::Url() const {
    // Trimmed here so that the check and the caller see the same text, without spaces picked up in
    // pasting.
    return m_pUrl->text().trimmed();
}

void CNetworkPortDialog::OnTextChanged() {
    const std::string text = Url().toStdString();
    // Empty text passes at once; ParseNetAddress is reached just for text that IsNetAddress
    // accepts.
    const bool whole = text.empty() || (IsNetAddress(text) && ParseNetAddress(text));
    // While OK is disabled, Enter does not accept the dialog either.
    m_pOk->setEnabled(whole);
    SetShownText(m_pProblem, whole ? QString() : QString(kIncomplete));
}
