// The small interfaces through which the protocol code reaches windows and message boxes.
// The Qt program implements them with its widgets; the tests implement them with fakes.
#pragma once

#include <string>
#include <string_view>

// None: a box without icon (the exit question, the port page's re-open failure).
enum class MessageIcon { Information, Error, Warning, Question, None };
enum class MessageButtons { Ok, YesNo, OkCancel };
enum class MessageResult { Ok, Yes, No, Cancel };

// The window that owns a message box. A box without owner leaves every window usable while it is open.
enum class MessageOwner { None, MainWindow, PortPage, StdPage, ModbusPage };

// Modal message boxes. Called on the GUI thread only; returns when the box has been closed.
class IMessageBoxService {
public:
    virtual ~IMessageBoxService() = default;
    virtual MessageResult ShowMessage(MessageOwner owner, std::string_view text, std::string_view caption,
                                      MessageIcon icon, MessageButtons buttons = MessageButtons::Ok) = 0;
};

// The send and receive indicators and counters of the main window.
class IMainIndicators {
public:
    virtual ~IMainIndicators() = default;
    // Lit: a frame is going out (icon 156); idle: icon 155.
    virtual void SetSendIndicatorLit(bool lit) = 0;
    virtual void SetSendCounterText(const std::string& text) = 0;
    virtual void SetReceiveCounterText(const std::string& text) = 0;
};

// What the builders and receivers need of either command page.
class ICommandPage {
public:
    virtual ~ICommandPage() = default;

    // Data fields in value order: index 0 is "数据 0:" on the standard page and "数据1:" on the Modbus page.
    virtual std::string DataText(int index) const = 0;
    virtual void SetDataText(int index, const std::string& text) = 0;

    virtual std::string ReceiveDisplayText() const = 0;
    virtual void SetReceiveDisplayText(const std::string& text) = 0;
    // Adds a response as one line after what the display keeps of its earlier text (AppendKeptLine).
    virtual void AppendReceiveLine(std::string_view line) = 0;
    // Lines as a multi-line edit counts them: an empty display has one line.
    virtual int ReceiveDisplayLineCount() const = 0;
    virtual void SetSendDisplayText(const std::string& text) = 0;

    // Cyclic sending: the check box "循环发送", the Send button and the page's timer 1.
    virtual bool IsCyclicChecked() const = 0;
    virtual void UncheckCyclic() = 0;
    virtual void SetSendButtonCaption(const std::string& caption) = 0;
    virtual void EnableSendButton() = 0;
    virtual void StopCyclicTimer() = 0;
};

// The radio buttons of the standard command page that the builder and receiver read.
enum class StdRadio { Stx, Att, Read, Write, Add, Add2, Xor, Non };

class IStdPage : public ICommandPage {
public:
    virtual bool IsChecked(StdRadio radio) const = 0;
    virtual std::string AddressText() const = 0;     // "仪表地址:"
    virtual std::string SubAddressText() const = 0;  // "子地址:"
    virtual std::string DataAddressText() const = 0; // "数据地址:"
    virtual std::string DataCountText() const = 0;   // "数据量:"
};

class IModbusPage : public ICommandPage {
public:
    virtual std::string AddressText() const = 0;     // instrument address
    virtual std::string FunctionText() const = 0;    // function code
    virtual std::string DataAddressText() const = 0; // data address
    virtual std::string DataCountText() const = 0;   // data count
    virtual std::string ByteCountText() const = 0;   // byte count
    virtual void SetCrcText(const std::string& text) = 0;
};
