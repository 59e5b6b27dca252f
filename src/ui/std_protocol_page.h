// The standard command page (dialog 130): composes commands of the maker's ASCII protocol, sends them once
// or cyclically, and shows frames, responses and values. The frame itself is built by BuildAndSendStdFrame.
#pragma once

#include "core/protocol_context.h"
#include "ui/command_page_widgets.h"

#include <QTimer>
#include <QWidget>

#include <array>

class CPortPage;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CStdProtocolPage : public QWidget, public IStdPage {
    Q_OBJECT
public:
    static constexpr int kCyclicTimerId = 1;

    CStdProtocolPage(SharedState& state, IMessageBoxService& boxes, ProtocolContext& ctx,
                     const CPortPage& portPage);
    ~CStdProtocolPage() override;

    // Creates the page's controls as a child of `parent` and runs OnInitDialog.
    void Create(QWidget* parent);
    QPushButton* SendButton() const { return m_controls.send; }

    void OnInitDialog();
    void OnSend();
    void OnTimer(int id);
    void OnCyclicClicked();
    void OnReadSelected();
    void OnWriteSelected();
    void OnDataCountChange();
    void OnClearFields();
    void OnClearDisplays();
    void OnDestroy();

    // ICommandPage
    std::string DataText(int index) const override;
    void SetDataText(int index, const std::string& text) override;
    std::string ReceiveDisplayText() const override;
    void SetReceiveDisplayText(const std::string& text) override;
    int ReceiveDisplayLineCount() const override;
    void SetSendDisplayText(const std::string& text) override;
    bool IsCyclicChecked() const override;
    void UncheckCyclic() override;
    void SetSendButtonCaption(const std::string& caption) override;
    void EnableSendButton() override;
    void StopCyclicTimer() override;

    // IStdPage
    bool IsChecked(StdRadio radio) const override;
    std::string AddressText() const override;
    std::string SubAddressText() const override;
    std::string DataAddressText() const override;
    std::string DataCountText() const override;

private:
    void StopCyclicSending(bool uncheck);
    void SetDataFieldsReadOnly(int first, int last, bool readOnly);
    void ClearDataFields();

    SharedState& m_state;
    IMessageBoxService& m_boxes;
    ProtocolContext& m_ctx;
    const CPortPage& m_portPage;
    QTimer m_cyclicTimer;

    QRadioButton* m_pStx = nullptr;        // 1023
    QRadioButton* m_pAtt = nullptr;        // 1024
    QRadioButton* m_pRead = nullptr;       // 1025
    QRadioButton* m_pWrite = nullptr;      // 1026
    QRadioButton* m_pAdd = nullptr;        // 1027
    QRadioButton* m_pAdd2 = nullptr;       // 1028
    QRadioButton* m_pXor = nullptr;        // 1029
    QRadioButton* m_pNon = nullptr;        // 1030
    QLineEdit* m_pAddress = nullptr;       // 1017
    QLineEdit* m_pSubAddress = nullptr;    // 1020
    QLineEdit* m_pDataAddress = nullptr;   // 1031
    QLineEdit* m_pDataCount = nullptr;     // 1032
    std::array<QLineEdit*, 10> m_apData{}; // 1033 + i: data field i
    QPushButton* m_pClearFields = nullptr; // 1008
    CommandColumn m_controls;              // 1012, 1086, 1019, 1044, 1068, 1013
};
