// The standard command page's own fields: the radio groups, the read-only states of the data fields and
// clearing them. What it shares with the Modbus RTU page is tested in command_page_test.cpp.
#include "ui_test_support.h"

namespace {

// The page with COM1 open on a controller, as the technician has it before sending.
struct OpenStdPage {
    // Members are built in this order: page is bound through w.dlg, so the window has to be
    // declared before it.
    PtyController controller;
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();

    // The && skips the press of the button when the controller did not open. The body runs after
    // the initializer of ok below, so the result is not overwritten.
    OpenStdPage() { ok = controller.IsOpen() && w.OpenPortByButton(); }
    QLineEdit* Edit(int id) const { return w.Find<QLineEdit>(&page, id); }
    QRadioButton* Radio(int id) const { return w.Find<QRadioButton>(&page, id); }
    // "1010000000": which of the ten data fields are editable.
    QString EditableMask() const {
        QString mask;
        // Field 1033 gives the leftmost character and 1042 the last.
        for (int i = 0; i < 10; ++i)
            mask += Edit(1033 + i)->isReadOnly() ? '0' : '1';
        return mask;
    }
    bool DataFieldsEmpty() const {
        for (int i = 0; i < 10; ++i)
            if (!Edit(1033 + i)->text().isEmpty())
                return false;
        return true;
    }
    void FillDataFields(const QString& text) const {
        for (int i = 0; i < 10; ++i)
            Edit(1033 + i)->setText(text);
    }

    bool ok = false;
};

} // namespace

class StdPageTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this once, before the first test builds a Window.
    void initTestCase() { PointAllPortsNowhere(); }
    void StartsWithStxWriteAddAndEmptyEditableFields();
    void EachRadioGroupChoosesOnItsOwn();
    void DataCountDecidesEditableFields_data();
    void DataCountDecidesEditableFields();
    void ReadLocksAndWriteOpensAllFields();
    void ClearAndRefillEmptiesEverythingAndZeroesCount();
};

// The mask covers ids 1023 to 1030 from left to right, so "10011000" means 1023, 1026 and 1027:
// one button checked in each group.
void StdPageTest::StartsWithStxWriteAddAndEmptyEditableFields() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    QString checked;
    for (int id = 1023; id <= 1030; ++id)
        checked += w.Find<QRadioButton>(&page, id)->isChecked() ? '1' : '0';
    // STX ATT | 读 写 | ADD ADD2 XOR NON
    QCOMPARE(checked, QString("10011000"));
    for (int id : {1017, 1020, 1031, 1032, 1033, 1038, 1042}) {
        QVERIFY(w.Find<QLineEdit>(&page, id)->text().isEmpty());
        QVERIFY(!w.Find<QLineEdit>(&page, id)->isReadOnly());
    }
}

void StdPageTest::EachRadioGroupChoosesOnItsOwn() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    const auto radio = [&](int id) { return w.Find<QRadioButton>(&page, id); };
    // Each click goes to a different group. If the groups excluded one another, only the last
    // click, 1030, would remain checked.
    radio(1024)->click(); // ATT
    radio(1025)->click(); // 读
    radio(1030)->click(); // NON
    QString checked;
    for (int id = 1023; id <= 1030; ++id)
        checked += radio(id)->isChecked() ? '1' : '0';
    QCOMPARE(checked, QString("01100001"));
}

void StdPageTest::DataCountDecidesEditableFields_data() {
    QTest::addColumn<bool>("read");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("editable");
    QTest::addColumn<int>("count");
    // A count n from 0 to 9 opens the first n + 1 fields: 0 opens one, 3 opens four, 9 all ten.
    QTest::newRow("write 0") << false << "0"
                             << "1000000000" << 0;
    QTest::newRow("write 3") << false << "3"
                             << "1111000000" << 3;
    QTest::newRow("write 8") << false << "8"
                             << "1111111110" << 8;
    QTest::newRow("write 9") << false << "9"
                             << "1111111111" << 9;
    // The keys arrive one at a time: "1" opens two fields, then 12 is out of range and leaves them
    // so, while the count itself still becomes 12.
    QTest::newRow("write 1 then 12 keeps states") << false << "12"
                                                  << "1100000000" << 12;
    // "-" alone counts as 0 and opens one field; -1 then changes the count but not the fields.
    QTest::newRow("write -1 keeps states of -") << false << "-1"
                                                << "1000000000" << -1;
    // Only the leading digits count, so the letters after the 5 leave six fields open.
    QTest::newRow("write 5ms") << false << "5ms"
                               << "1111110000" << 5;
    QTest::newRow("read locks all") << true << "3"
                                    << "0000000000" << 3;
}

void StdPageTest::DataCountDecidesEditableFields() {
    QFETCH(bool, read);
    QFETCH(QString, typed);
    QFETCH(QString, editable);
    QFETCH(int, count);
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    auto edit = [&](int id) { return w.Find<QLineEdit>(&page, id); };
    // Read is chosen before the fields are filled because choosing it empties them; the emptiness
    // checked below must come from typing the count.
    if (read)
        w.Find<QRadioButton>(&page, 1025)->click();
    for (int i = 0; i < 10; ++i)
        edit(1033 + i)->setText("5");
    // keyClicks sends a key event per character, so the page reacts to every intermediate text,
    // which setText would not show.
    QTest::keyClicks(edit(1032), typed);
    QString mask;
    for (int i = 0; i < 10; ++i) {
        mask += edit(1033 + i)->isReadOnly() ? '0' : '1';
        QVERIFY(edit(1033 + i)->text().isEmpty());
    }
    QCOMPARE(mask, editable);
    QCOMPARE(w.state.m_nDataCount, count);
}

void StdPageTest::ReadLocksAndWriteOpensAllFields() {
    OpenStdPage p;
    p.FillDataFields("7");
    p.Radio(1025)->click();
    QCOMPARE(p.EditableMask(), QString("0000000000"));
    QVERIFY(p.DataFieldsEmpty());
    // A count of 2 would open three fields under write; under read all stay locked.
    QTest::keyClicks(p.Edit(1032), "2");
    QCOMPARE(p.EditableMask(), QString("0000000000"));
    // Write opens all ten whatever the count says, until the count changes again.
    p.Radio(1026)->click();
    QCOMPARE(p.EditableMask(), QString("1111111111"));
    // Backspace removes the 2 first. Without it the field would read "21", which is out of range
    // and would leave all ten open.
    QTest::keyClicks(p.Edit(1032), "\b");
    QTest::keyClicks(p.Edit(1032), "1");
    QCOMPARE(p.EditableMask(), QString("1100000000"));
}

void StdPageTest::ClearAndRefillEmptiesEverythingAndZeroesCount() {
    Window w;
    CStdProtocolPage& page = w.dlg->StdPage();
    auto edit = [&](int id) { return w.Find<QLineEdit>(&page, id); };
    edit(1017)->setText("1");
    edit(1020)->setText("1");
    edit(1031)->setText("0100");
    // Typed before the data fields are filled, since a new count empties them. It also locks 1036
    // to 1042, so the clearing has locked fields to reopen.
    QTest::keyClicks(edit(1032), "2");
    for (int i = 0; i < 10; ++i)
        edit(1033 + i)->setText("5");
    // 1044 lies outside the cleared range and must keep its text, as the radio choice must
    // survive.
    edit(1044)->setText("700");
    w.Find<QRadioButton>(&page, 1029)->click();
    w.Find<QPushButton>(&page, 1008)->click();
    // The range also holds ids that are no line edits, such as the radio buttons 1023 to 1030; the
    // null result skips them.
    for (int id = 1017; id <= 1042; ++id)
        if (QLineEdit* field = edit(id)) {
            QVERIFY2(field->text().isEmpty(), qPrintable(field->objectName()));
            QVERIFY(!field->isReadOnly());
        }
    QCOMPARE(w.state.m_nDataCount, 0);
    QCOMPARE(edit(1044)->text(), QString("700"));
    QVERIFY(w.Find<QRadioButton>(&page, 1029)->isChecked());

    // The count is reset also when its field was empty already.
    w.state.m_nDataCount = 4;
    // Clearing an already empty line edit emits no textChanged, so a reset that relied on that
    // signal alone would leave the 4.
    w.Find<QPushButton>(&page, 1008)->click();
    QCOMPARE(w.state.m_nDataCount, 0);
    QVERIFY(w.boxes.shown.empty());
}

QTEST_MAIN(StdPageTest)
#include "std_page_test.moc"
