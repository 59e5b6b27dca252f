// The Modbus RTU page's own fields: the read-only states that the function code and the data count
// decide, the CRC-16 field, clearing, help text and tooltips. What it shares with the standard command page
// is tested in command_page_test.cpp.
#include "ui_test_support.h"

#include <QPlainTextEdit>
#include <QToolTip>

namespace {

// Puts the Modbus page inside a real main window and checks it from outside: a rig finds the
// fields by control id, sets or types text, and reads the ten data fields back as ten-character
// masks, one for editable and one for emptied. The expected masks stand in data tables, so a rule
// about function code and count is a row there. Code and count act on each other, so the order in
// which a test sets them matters. Data field ids run from 1052 for field 1 to 1060 for field 9;
// field 10 is 1062, because 1061 is the data count.
int DataFieldId(int number) {
    return number == 10 ? 1062 : 1051 + number;
}

// The page, with COM1 open on a controller and Modbus RTU chosen when asked for.
struct ModbusPageRig {
    // Members are built in this order and destroyed in reverse: the controller outlives the window
    // that has its device open, and page can be bound because w already exists.
    std::unique_ptr<PtyController> controller;
    Window w;
    CModbusPage& page = w.dlg->ModbusPage();

    // Without open, no controller is made and ok stays false, so tests that look just at field
    // states need no device.
    explicit ModbusPageRig(bool open = false) {
        if (!open)
            return;
        controller = std::make_unique<PtyController>();
        // Modbus is chosen before the port is opened, because opening sets the data bits that the
        // chosen protocol needs.
        w.Find<QRadioButton>(&w.dlg->PortPage(), 1072)->click();
        // If the controller could not be set up, the open is not tried at all and ok reports the
        // failure to the test.
        ok = controller->IsOpen() && w.OpenPortByButton();
    }
    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&page, id); }
    QLineEdit* Data(int number) const { return Edit(DataFieldId(number)); }
    QCheckBox* Cyclic() const { return w.Find<QCheckBox>(&page, 1083); }
    QPushButton* Send() const { return w.Find<QPushButton>(&page, 1008); }
    // The leftmost character stands for data field 1: "1110000000" means that fields 1 to 3 can be
    // edited and 4 to 10 are read-only.
    QString EditableMask() const {
        QString mask;
        for (int n = 1; n <= 10; ++n)
            mask += Data(n)->isReadOnly() ? '0' : '1';
        return mask;
    }
    // Same order as EditableMask, with 'e' for empty and 'k' for text that was kept. The two are
    // separate because a field can be closed with its text still in it, or open and empty.
    QString EmptyMask() const {
        QString mask;
        for (int n = 1; n <= 10; ++n)
            mask += Data(n)->text().isEmpty() ? 'e' : 'k';
        return mask;
    }
    // Leaves out the function code (1021) and the data count (1061), since a change in either
    // decides the states under test. setText also writes into read-only fields, so closed fields
    // are filled too.
    void FillAll(const QString& text) const {
        for (int id : {1018, 1049, 1050})
            Edit(id)->setText(text);
        for (int n = 1; n <= 10; ++n)
            Data(n)->setText(text);
    }
    // Function 03, one register from address 0000 of instrument 1.
    void ComposeRead() const {
        Edit(1018)->setText("1");
        Edit(1021)->setText("03");
        Edit(1049)->setText("0000");
        Edit(1061)->setText("1");
    }

    bool ok = false;
};

// The last two bytes are the CRC-16 of the six before them, low byte first, as Modbus RTU sends
// it.
const std::vector<std::uint8_t> kReadRequest = {0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A};

} // namespace

class ModbusPageTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { PointAllPortsNowhere(); }
    void StartsWithEmptyEditableFields();
    void ReadRequestShowsItsCrc();
    void FunctionCodeDecidesFieldStates_data();
    void FunctionCodeDecidesFieldStates();
    void DataCountWithFunction10_data();
    void DataCountWithFunction10();
    void DataCountWithOtherFunctionOnlySetsCount();
    void ClearAndRefillEmptiesAndOpensEverything();
    void HelpTextAndTooltips();
};

// The field shows the CRC as a number, high byte first: the reverse of its order on the line.
void ModbusPageTest::ReadRequestShowsItsCrc() {
    ModbusPageRig p(true);
    QVERIFY(p.ok);
    p.ComposeRead();
    p.Send()->click();
    // 0x0A is the last byte of the request and occurs nowhere earlier in it, so reading up to it
    // yields the whole frame.
    QCOMPARE(p.controller->ReadUntil(0x0A), kReadRequest);
    QCOMPARE(p.Edit(1063)->text(), QString("0A84"));
}

// The << values of a row follow the order of these columns, and the test fetches them by the same
// names. editable and kept are masks as EditableMask and EmptyMask return them.
void ModbusPageTest::FunctionCodeDecidesFieldStates_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("countBefore");
    QTest::addColumn<bool>("countReadOnly");
    QTest::addColumn<QString>("countAfter");
    QTest::addColumn<bool>("byteCountReadOnly");
    QTest::addColumn<bool>("byteCountEmptied");
    QTest::addColumn<QString>("editable");
    QTest::addColumn<QString>("kept");
    QTest::addColumn<int>("dataCount");
    QTest::newRow("03") << "03"
                        << "3" << false << "3" << true << true << "0000000000"
                        << "eeeeeeeeee" << 3;
    // Function 06 takes one value, so the count is closed and emptied, m_nDataCount falls to 0,
    // and just data field 1 stays open with its text.
    QTest::newRow("06") << "06"
                        << "3" << true << "" << true << true << "1000000000"
                        << "keeeeeeeee" << 0;
    QTest::newRow("10 with count 3") << "10"
                                     << "3" << false << "3" << false << false << "1110000000"
                                     << "kkkeeeeeee" << 3;
    // A count outside 1 to 10 closes nothing: with 0 here and 12 in the next row the ten fields
    // stay open and keep their text, while m_nDataCount still takes the number.
    QTest::newRow("10 with count 0") << "10"
                                     << "0" << false << "0" << false << false << "1111111111"
                                     << "kkkkkkkkkk" << 0;
    QTest::newRow("10 with count 12") << "10"
                                      << "12" << false << "12" << false << false << "1111111111"
                                      << "kkkkkkkkkk" << 12;
    // One digit is not yet a code: "3" leaves the fields alone where "03" closes them.
    QTest::newRow("3 is no code") << "3"
                                  << "3" << false << "3" << false << false << "1111111111"
                                  << "kkkkkkkkkk" << 3;
    QTest::newRow("lower-case is no code") << "1a"
                                           << "3" << false << "3" << false << false << "1111111111"
                                           << "kkkkkkkkkk" << 3;
}

void ModbusPageTest::FunctionCodeDecidesFieldStates() {
    QFETCH(QString, code);
    QFETCH(QString, countBefore);
    QFETCH(bool, countReadOnly);
    QFETCH(QString, countAfter);
    QFETCH(bool, byteCountReadOnly);
    QFETCH(bool, byteCountEmptied);
    QFETCH(QString, editable);
    QFETCH(QString, kept);
    QFETCH(int, dataCount);
    ModbusPageRig p;
    // Each field needs text beforehand, or an emptied field could not be told from one that was
    // left alone.
    p.FillAll("7");
    p.Edit(1061)->setText(countBefore); // no function code yet: only the count is taken
    // Typed key by key, so the page also sees the half-finished code: "03" passes through "0",
    // which must not change the fields.
    QTest::keyClicks(p.Edit(1021), code);
    QCOMPARE(p.Edit(1061)->isReadOnly(), countReadOnly);
    QCOMPARE(p.Edit(1061)->text(), countAfter);
    QCOMPARE(p.Edit(1050)->isReadOnly(), byteCountReadOnly);
    QCOMPARE(p.Edit(1050)->text().isEmpty(), byteCountEmptied);
    QCOMPARE(p.EditableMask(), editable);
    QCOMPARE(p.EmptyMask(), kept);
    QCOMPARE(p.w.state.m_nDataCount, dataCount);
}

// A count from 1 to 10 opens that many fields and closes and empties the rest. A count outside
// that range opens all ten when nothing is pending, and leaves the states as they are while a
// request is pending.
void ModbusPageTest::DataCountWithFunction10_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("pendingCount"); // m_strDataCount of a request still being answered
    QTest::addColumn<QString>("editable");
    QTest::addColumn<QString>("kept");
    QTest::newRow("4") << "4"
                       << ""
                       << "1111000000"
                       << "kkkkeeeeee";
    // The first key makes the count 1, which empties fields 2 to 10; the second makes it 10, which
    // opens them again but cannot bring their text back. Hence ten open fields with text in the
    // first alone.
    QTest::newRow("1 then 10") << "10"
                               << ""
                               << "1111111111"
                               << "keeeeeeeee";
    QTest::newRow("9") << "9"
                       << ""
                       << "1111111110"
                       << "kkkkkkkkke";
    QTest::newRow("0, nothing pending") << "0"
                                        << ""
                                        << "1111111111"
                                        << "kkkkkkkkkk";
    QTest::newRow("11, nothing pending") << "11"
                                         << ""
                                         << "1111111111"
                                         << "keeeeeeeee";
    // The count of 3 set before had fields 1 to 3 open; neither clearing the count nor typing 0
    // changes that while a request is pending.
    QTest::newRow("0, request pending") << "0"
                                        << "0003"
                                        << "1110000000"
                                        << "kkkkkkkkkk";
    // The 1 still acts, since it is in range, and leaves field 1 open; the 11 that follows is out
    // of range and changes nothing more.
    QTest::newRow("1 then 11, request pending") << "11"
                                                << "0003"
                                                << "1000000000"
                                                << "keeeeeeeee";
}

void ModbusPageTest::DataCountWithFunction10() {
    QFETCH(QString, typed);
    QFETCH(QString, pendingCount);
    QFETCH(QString, editable);
    QFETCH(QString, kept);
    ModbusPageRig p;
    p.Edit(1021)->setText("10");
    p.Edit(1061)->setText("3");
    // The starting point that the pending rows rely on: three fields open before the count is
    // touched again.
    QCOMPARE(p.EditableMask(), QString("1110000000"));
    p.FillAll("7");
    p.w.state.m_strDataCount = pendingCount.toStdString();
    p.Edit(1061)->clear();
    // Filled once more after the count was cleared, so that whatever is empty at the end was
    // emptied by the typed keys.
    p.FillAll("7");
    QTest::keyClicks(p.Edit(1061), typed);
    QCOMPARE(p.EditableMask(), editable);
    QCOMPARE(p.EmptyMask(), kept);
    // The number is stored even when it is out of range, as with 0 and 11.
    QCOMPARE(p.w.state.m_nDataCount, typed.toInt());
}

void ModbusPageTest::DataCountWithOtherFunctionOnlySetsCount() {
    ModbusPageRig p;
    p.Edit(1021)->setText("03");
    // Filled after the code, because code 03 empties the data fields. Text that is still there at
    // the end shows that the count did not touch them.
    p.FillAll("7");
    QTest::keyClicks(p.Edit(1061), "4");
    QCOMPARE(p.w.state.m_nDataCount, 4);
    QCOMPARE(p.EditableMask(), QString("0000000000"));
    QCOMPARE(p.EmptyMask(), QString("kkkkkkkkkk"));
}

void ModbusPageTest::ClearAndRefillEmptiesAndOpensEverything() {
    ModbusPageRig p;
    // Function 06 closes the count, the byte count and data fields 2 to 10, which gives the clear
    // button something to open.
    p.Edit(1021)->setText("06");
    p.FillAll("7");
    p.Edit(1082)->setText("700");
    p.Cyclic()->setChecked(true);
    p.w.state.m_strCrc = "840A";
    p.page.SetCrcText("0A84");
    // Set by hand, as code 06 has already brought the count to 0 and the reset could not be seen
    // otherwise.
    p.w.state.m_nDataCount = 5;
    p.w.Find<QPushButton>(&p.page, 1075)->click();
    for (int id : {1018, 1021, 1049, 1061, 1050, 1063})
        QVERIFY2(p.Edit(id)->text().isEmpty(), qPrintable(QString::number(id)));
    QCOMPARE(p.EmptyMask(), QString("eeeeeeeeee"));
    QCOMPARE(p.EditableMask(), QString("1111111111"));
    QVERIFY(!p.Edit(1061)->isReadOnly());
    QVERIFY(!p.Edit(1050)->isReadOnly());
    QVERIFY(p.w.state.m_strCrc.empty());
    QCOMPARE(p.w.state.m_nDataCount, 0);
    // The field 1082 and the cyclic box are not part of the request's fields and survive the
    // clearing, as does the help text.
    QCOMPARE(p.Edit(1082)->text(), QString("700"));
    QVERIFY(p.Cyclic()->isChecked());
    QVERIFY(p.w.Find<QPlainTextEdit>(&p.page, 1081)->toPlainText().startsWith("协议说明:"));
}

void ModbusPageTest::StartsWithEmptyEditableFields() {
    ModbusPageRig p;
    for (int id : {1018, 1021, 1049, 1061, 1050}) {
        QVERIFY(p.Edit(id)->text().isEmpty());
        QVERIFY(!p.Edit(id)->isReadOnly());
    }
    QCOMPARE(p.EditableMask(), QString("1111111111"));
    QCOMPARE(p.EmptyMask(), QString("eeeeeeeeee"));
    QVERIFY(p.Edit(1063)->text().isEmpty());
}

void ModbusPageTest::HelpTextAndTooltips() {
    ModbusPageRig p;
    auto* help = p.w.Find<QPlainTextEdit>(&p.page, 1081);
    QVERIFY(help->isReadOnly());
    QCOMPARE(help->toPlainText(),
             QString("协议说明:\n遵循Modbus RTU通信协议,数据长度固定为8位,支持的功能码为:03H,06H,10H,"
                     "所有数据请输入十六进制,CRC校验码自动计算并添加在指令后。"));
    QCOMPARE(help->font().family(), QString("隶书"));
    QCOMPARE(help->font().pointSize(), 13);
    QCOMPARE(p.Edit(1063)->isReadOnly(), true);
    const QList<std::pair<int, QString>> tips = {{1018, "输入仪表地址范围:1 - 255"},
                                                 {1021, "支持的功能码(HEX):03, 06, 10"},
                                                 {1049, "输入数据地址范围(HEX):0000 - FFFF"},
                                                 {1061, "输入数据量范围:1 - 10"},
                                                 {1050, "输入字节数范围:2 - 20"},
                                                 {1062, "输入数据范围范围:-9999 - 9999"}};
    for (const auto& [id, text] : tips) {
        // Searched for the text, not compared as a whole, because a wrapped tooltip carries markup
        // around it.
        const QString tip = p.Edit(id)->toolTip();
        QVERIFY2(tip.contains(text), qPrintable(tip));
        // Wider than 200 pixels: wrapped at 200; narrower: one line as it is.
        const bool wide = QFontMetrics(QToolTip::font()).horizontalAdvance(text) > 200;
        QCOMPARE(tip.contains("width=\"200\""), wide);
    }
    // The table above names just field 10 (1062); the other nine must have the same tooltip.
    for (int n = 1; n <= 10; ++n)
        QCOMPARE(p.Data(n)->toolTip(), p.Data(10)->toolTip());
}

QTEST_MAIN(ModbusPageTest)
#include "modbus_page_test.moc"
