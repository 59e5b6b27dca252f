/*
 * Builds the receive and send displays, the clear button and the cyclic-send strip, then stacks
 * them in the caller's column. Controls are created and named first and laid out afterwards. The
 * returned struct carries plain pointers to the controls a page works with, while the Qt parents,
 * the page or the strip, own and delete them. No signals are connected here, so the caller has to
 * wire up the buttons and the check box.
 */
#include "ui/command_column.h"

#include "core/frame_flow.h"
#include "ui/ui_support.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

CommandColumn BuildCommandColumn(QWidget* page, QVBoxLayout* column, const CommandColumnIds& ids,
                                 const DialogUnits& dlu) {
    CommandColumn c;
    auto* receiveLabel = new QLabel("接收指令显示区:", page);
    NameControl(receiveLabel, QString("lbl%1").arg(ids.receiveDisplay), "接收指令显示区:");
    c.receiveDisplay = new CDisplayEdit(page);
    NameControl(c.receiveDisplay, ids.receiveDisplay, "接收指令显示区:");
    receiveLabel->setBuddy(c.receiveDisplay);

    auto* sendLabel = new QLabel("发送指令显示区:", page);
    NameControl(sendLabel, QString("lbl%1").arg(ids.sendDisplay), "发送指令显示区:");
    c.sendDisplay = new CDisplayEdit(page);
    NameControl(c.sendDisplay, ids.sendDisplay, "发送指令显示区:");
    sendLabel->setBuddy(c.sendDisplay);

    c.clearDisplays = new QPushButton("清空", page);
    // A push button inside a QDialog is auto-default unless told otherwise, and Enter pressed in
    // another field could then trigger it.
    c.clearDisplays->setAutoDefault(false);
    NameControl(c.clearDisplays, ids.clearDisplays, "清空");
    c.clearDisplays->setMinimumWidth(dlu.X(40));

    auto* strip = new QGroupBox(page);
    NameControl(strip, "frameCyclic", "循环发送");
    auto* grid = new QGridLayout(strip);
    grid->setContentsMargins(dlu.X(6), dlu.Y(4), dlu.X(6), dlu.Y(4));
    grid->setVerticalSpacing(dlu.Y(3));
    auto* periodLabel = new QLabel("循环发送周期:", strip);
    NameControl(periodLabel, QString("lbl%1").arg(ids.period), "循环发送周期:");
    c.period = new QLineEdit(strip);
    NameControl(c.period, ids.period, "循环发送周期:");
    c.period->setFixedWidth(dlu.X(34));
    periodLabel->setBuddy(c.period);
    auto* unit = new QLabel("ms", strip);
    // The unit label shares the period's id, so its own prefix keeps the two names apart: id 12
    // gives lbl12 and lblUnit12.
    NameControl(unit, QString("lblUnit%1").arg(ids.period), "ms");
    c.cyclic = new QCheckBox("循环发送", strip);
    NameControl(c.cyclic, ids.cyclic, "循环发送");
    c.send = new QPushButton(kSendCaptionFirst, strip);
    c.send->setAutoDefault(false);
    NameControl(c.send, ids.send, WithoutMnemonic(kSendCaptionFirst));
    c.send->setMinimumSize(dlu.X(58), dlu.Y(22));

    grid->addWidget(periodLabel, 0, 0);
    grid->addWidget(c.period, 0, 1);
    grid->addWidget(unit, 0, 2);
    grid->addWidget(c.cyclic, 1, 0, 1, 3);
    // Empty column 3 takes the spare width, which keeps the period controls at the left and Send
    // at the right edge.
    grid->setColumnStretch(3, 1);
    grid->addWidget(c.send, 0, 4, 2, 1, Qt::AlignVCenter);

    column->addWidget(receiveLabel);
    // Stretch 3 against 1 below: of 400 spare pixels, this display is offered about 300 and the
    // send display 100.
    column->addWidget(c.receiveDisplay, 3);
    column->addWidget(sendLabel);
    column->addWidget(c.sendDisplay, 1);
    auto* clearRow = new QHBoxLayout;
    clearRow->addStretch();
    clearRow->addWidget(c.clearDisplays);
    column->addLayout(clearRow);
    column->addWidget(strip);
    return c;
}
