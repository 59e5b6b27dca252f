// The standard command page (dialog 130): composes commands of the maker's ASCII protocol, sends them once
// or cyclically, and shows frames, responses and values. The frame itself is built by CStdFrameBuilder.
#pragma once

#include "ui/command_page.h"

#include <array>

class CPortPage;
class CStdFrameBuilder;
class QLineEdit;
class QPushButton;
class QRadioButton;

class CStdProtocolPage : public CCommandPage<IStdPage> {
    Q_OBJECT
public:
    CStdProtocolPage(AppState& state, IMessageBoxService& boxes, const CPortPage& portPage);
    ~CStdProtocolPage() override;

    // The builder that Send and the cyclic timer use; handed over once it exists, before the page is created.
    void SetBuilder(CStdFrameBuilder& builder) { m_pBuilder = &builder; }

    // Creates the page's controls as a child of `parent` and runs OnInitDialog.
    void Create(QWidget* parent);
    QPushButton* SendButton() const { return m_controls.send; }

    void OnInitDialog();
    void OnSend();
    void OnReadSelected();
    void OnWriteSelected();
    void OnDataCountChange();
    void OnClearFields();
    void OnClearDisplays();
    void OnDestroy();

    // IStdPage
    bool IsChecked(StdRadio radio) const override;
    std::string AddressText() const override;
    // Takes an instrument found by the scan: its address, with the start character and block check
    // the scan's probes were sent with.
    void UseInstrument(int address);
    std::string SubAddressText() const override;
    std::string DataAddressText() const override;
    std::string DataCountText() const override;

private:
    void SendFrame() override;
    bool OtherProtocolChosen() const override;
    QLineEdit* DataEdit(int index) const override;
    void SetDataFieldsReadOnly(int first, int last, bool readOnly);
    void ClearDataFields();

    CStdFrameBuilder* m_pBuilder = nullptr;
    const CPortPage& m_portPage;

    QRadioButton* m_pStx = nullptr;                 // 1023
    QRadioButton* m_pAtt = nullptr;                 // 1024
    QRadioButton* m_pRead = nullptr;                // 1025
    QRadioButton* m_pWrite = nullptr;               // 1026
    QRadioButton* m_pAdd = nullptr;                 // 1027
    QRadioButton* m_pAdd2 = nullptr;                // 1028
    QRadioButton* m_pXor = nullptr;                 // 1029
    QRadioButton* m_pNon = nullptr;                 // 1030
    QLineEdit* m_pAddress = nullptr;                // 1017
    QLineEdit* m_pSubAddress = nullptr;             // 1020
    QLineEdit* m_pDataAddress = nullptr;            // 1031
    QLineEdit* m_pDataCount = nullptr;              // 1032
    std::array<QLineEdit*, kDataFields> m_apData{}; // 1033 + i: data field i
    QPushButton* m_pClearFields = nullptr;          // 1008
};
