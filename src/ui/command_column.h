// The right half of both command pages: the receive and send displays, "清空", and the strip with the
// cyclic period, the cyclic check box and the Send button.
#pragma once

#include "ui/display_edit.h"

class DialogUnits;
class QCheckBox;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;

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
