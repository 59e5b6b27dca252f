// Controls that both command pages have: the receive and send displays, and the strip with the cyclic
// period, the cyclic check box and the Send button.
#pragma once

#include <QPlainTextEdit>
#include <QString>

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
