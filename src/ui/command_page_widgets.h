// What both command pages have: the receive and send displays, the strip with the cyclic period, the
// cyclic check box and the Send button, and the Send and cyclic sending logic behind them.
#pragma once

#include "core/ui_services.h"
#include "ui/app_state.h"

#include <QPlainTextEdit>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <string>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;
class DialogUnits;

// A multi-line edit whose text the protocol code sees with Windows line ends ("\r\n"), the form in which
// it counts lines and appends responses; the widget itself shows plain line breaks.
class CDisplayEdit : public QPlainTextEdit {
public:
    explicit CDisplayEdit(QWidget* parent);
    std::string Text() const;
    void SetText(const std::string& text);
    // As a multi-line edit counts them: line breaks plus one, so an empty display has one line.
    int LineCount() const;

private:
    // The text as the protocol code sees it, as last read or set, and its line breaks: a receiver reads and
    // sets the whole display for every response, and going through the document each time costs more than
    // the line can deliver. Any change of the document (typed, cleared or set) drops it; SetText keeps what
    // it set when the document holds exactly that. Its offsets map to the document's positions by the line
    // breaks before them while it is ASCII with every line break written "\r\n" (`m_bMirrorMapsPositions`);
    // otherwise SetText sets the whole text.
    const std::string& Mirror() const;
    void KeepMirror(std::string text, std::size_t lineBreaks, bool mapsPositions) const;
    mutable std::string m_mirror;
    mutable std::size_t m_nMirrorBreaks = 0;
    mutable bool m_bMirrorMapsPositions = false;
    mutable bool m_bMirrorValid = false;
};

// Builds the right half of a command page into `column`: the two displays with their labels, "清空" under
// the send display, and the framed strip with the period field, the check box and the Send button.
struct CommandColumn {
    CDisplayEdit* receiveDisplay = nullptr;
    CDisplayEdit* sendDisplay = nullptr;
    QPushButton* clearDisplays = nullptr;
    QLineEdit* period = nullptr;
    QCheckBox* cyclic = nullptr;
    QPushButton* send = nullptr;
};

struct CommandColumnIds {
    int receiveDisplay;
    int sendDisplay;
    int clearDisplays;
    int period;
    int cyclic;
    int send;
};

CommandColumn BuildCommandColumn(QWidget* page, QVBoxLayout* column, const CommandColumnIds& ids,
                                 const DialogUnits& dlu);

// The caption of Send before the first cyclic run, with its Alt+S mnemonic.
extern const char* const kSendCaptionFirst;
// Its caption after any cyclic run.
extern const char* const kSendCaption;
extern const char* const kCancelCyclicCaption;

// The part of a command page that both pages share: the common controls, the cyclic timer and what Send,
// the timer and the cyclic check box do with them. `Interface` is the page's interface for the protocol
// code (IStdPage or IModbusPage); the page adds its own fields and says how it sends one frame.
template <class Interface> class CCommandPage : public QWidget, public Interface {
public:
    static constexpr int kCyclicTimerId = 1;

    // What tells the two pages apart in the shared logic.
    struct Role {
        MessageOwner owner;             // owner of the page's message boxes
        bool SharedState::*cyclic;      // set while this page sends cyclically
        bool SharedState::*otherCyclic; // set while the other page does; this page's Send refuses then
        const char* otherCyclicText;    // Send's refusal while the other page sends cyclically
    };

    CCommandPage(AppState& state, IMessageBoxService& boxes, const Role& role);

    void OnTimer(int id);
    void OnCyclicClicked();
    // The port's device went away: cyclic sending stops, as it stops on an error.
    void OnPortLost();

    // ICommandPage
    std::string ReceiveDisplayText() const override;
    void SetReceiveDisplayText(const std::string& text) override;
    int ReceiveDisplayLineCount() const override;
    void SetSendDisplayText(const std::string& text) override;
    bool IsCyclicChecked() const override;
    void UncheckCyclic() override;
    void SetSendButtonCaption(const std::string& caption) override;
    void EnableSendButton() override;
    void StopCyclicTimer() override;

protected:
    // Send's checks and actions in their order: refused while the port holds no device, while the other
    // page sends cyclically or while the port page has the other protocol chosen; then starts or stops
    // cyclic sending when the box is checked, or sends one frame. Returns false only when the port held no
    // device, the one refusal that ends Send before anything else is looked at.
    bool RunSend();
    void StopCyclicSending(bool uncheck);
    bool IsCyclicRunning() const { return m_state.*m_role.cyclic; }
    void ShowError(std::string_view text, std::string_view caption = "错误提示");
    void ClearDisplays();

    AppState& m_state;
    IMessageBoxService& m_boxes;
    QTimer m_cyclicTimer;
    CommandColumn m_controls;

private:
    virtual void SendFrame() = 0;
    virtual bool OtherProtocolChosen() const = 0;

    Role m_role;
};

extern template class CCommandPage<IStdPage>;
extern template class CCommandPage<IModbusPage>;
