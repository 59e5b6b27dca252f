// The Modbus RTU page (dialog 131): composes requests of functions 03, 06 and 10, sends them once or
// cyclically, and shows requests with their CRC-16, responses and values. The request itself is built by
// CModbusFrameBuilder.
#pragma once

#include "core/protocol_context.h"
#include "ui/command_page.h"

#include <array>

class CModbusFrameBuilder;
class CPortPage;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CModbusPage : public CCommandPage<IModbusPage> {
    Q_OBJECT
public:
    CModbusPage(AppState& state, IMessageBoxService& boxes, const CPortPage& portPage);
    ~CModbusPage() override;

    // The builder that Send and the cyclic timer use; handed over once it exists, before the page is created.
    void SetBuilder(CModbusFrameBuilder& builder) { m_pBuilder = &builder; }

    // Creates the page's controls as a child of `parent` and runs OnInitDialog. The port page must have
    // been created first: it holds the help text's font.
    void Create(QWidget* parent);

    void OnInitDialog();
    void OnSend();
    void OnFunctionCodeChange();
    void OnDataCountChange();
    void OnClearFields();
    void OnClearDisplays();

    // IModbusPage
    std::string AddressText() const override;
    // Takes an instrument found by the scan: its address.
    void UseInstrument(int address);
    std::string FunctionText() const override;
    std::string DataAddressText() const override;
    std::string DataCountText() const override;
    std::string ByteCountText() const override;
    void SetCrcText(const std::string& text) override;

private:
    void SendFrame() override;
    bool OtherProtocolChosen() const override;
    QLineEdit* DataEdit(int index) const override;
    // Data fields are numbered 1 to 10 here, as on the page.
    QLineEdit* DataField(int number) const { return m_apData[static_cast<std::size_t>(number - 1)]; }
    void SetDataFieldsReadOnly(int first, int last, bool readOnly);
    void ClearDataFields(int first, int last);

    CModbusFrameBuilder* m_pBuilder = nullptr;
    const CPortPage& m_portPage;

    QPlainTextEdit* m_pHelp = nullptr;              // 1081
    QLineEdit* m_pAddress = nullptr;                // 1018
    QLineEdit* m_pFunction = nullptr;               // 1021
    QLineEdit* m_pDataAddress = nullptr;            // 1049
    QLineEdit* m_pDataCount = nullptr;              // 1061
    QLineEdit* m_pByteCount = nullptr;              // 1050
    std::array<QLineEdit*, kDataFields> m_apData{}; // 1052 to 1060, 1062: data fields 1 to 10
    QLineEdit* m_pCrc = nullptr;                    // 1063
    QPushButton* m_pClearFields = nullptr;          // 1075
};
