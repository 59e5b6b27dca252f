// The displays of both command pages: whatever sequence of texts is set, and whatever the technician types
// in between, the display reads back and counts lines exactly as an edit whose whole text was just set.
#include "ui/display_edit.h"

#include <QApplication>
#include <QTest>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// What a display holding `text` reads back, set from scratch: the document's line breaks in "\r\n" form.
std::string SetFromScratch(const std::string& text) {
    CDisplayEdit reference(nullptr);
    QString shown = QString::fromStdString(text);
    shown.replace("\r\n", "\n");
    reference.setPlainText(shown);
    QString back = reference.toPlainText();
    back.replace('\n', "\r\n");
    return back.toStdString();
}

int LinesOf(const std::string& text) {
    return 1 + static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

} // namespace

Q_DECLARE_METATYPE(std::vector<std::string>)

class DisplayEditTest : public QObject {
    Q_OBJECT
private slots:
    void ReadsBackAsSetFromScratch_data() {
        QTest::addColumn<std::vector<std::string>>("texts");
        // Responses appended one line at a time, then the display emptied before the next build.
        QTest::newRow("appended lines, then emptied") << std::vector<std::string>{
            "", "02 30 \r\n", "02 30 \r\n06 31 \r\n", "02 30 \r\n06 31 \r\n15 \r\n", ""};
        // The kept characters cut the last line short before the new one is added.
        QTest::newRow("cut within a line") << std::vector<std::string>{"ab\r\ncdef\r\n",
                                                                       "ab\r\ncd"
                                                                       "x\r\n",
                                                                       "ab\r\ncdx\r\ny\r\n"};
        // The cut falls between the two halves of a line break: the carriage return stays alone.
        QTest::newRow("cut within a line break")
            << std::vector<std::string>{"ab\r\n",
                                        "ab\r"
                                        "x\r\n",
                                        "ab\r\nx\r\nz\r\n", "ab\r\nx\r\nz\r\nw\r\n"};
        QTest::newRow("line feed alone")
            << std::vector<std::string>{"a\r\n", "a\r\nb\nc\r\n", "a\r\nb\r\nc\r\nd\r\n"};
        QTest::newRow("beyond ASCII")
            << std::vector<std::string>{"温度\r\n", "温度\r\n01 \r\n", "01 \r\n", "01 \r\n\xc2\xa0\r\n"};
        QTest::newRow("nothing in common") << std::vector<std::string>{"abc\r\n", "xyz\r\n", "xyz\r\n"};
        // Longer than the blocks the common beginning is compared in, differing inside and after one.
        const std::string block(300, 'a');
        QTest::newRow("long text") << std::vector<std::string>{block + "\r\n", block + "\r\nb\r\n",
                                                               block.substr(0, 200) + "c\r\n"};
    }
    void ReadsBackAsSetFromScratch() {
        QFETCH(std::vector<std::string>, texts);
        CDisplayEdit display(nullptr);
        for (const std::string& text : texts) {
            display.SetText(text);
            const std::string expected = SetFromScratch(text);
            QCOMPARE(display.Text(), expected);
            QCOMPARE(display.LineCount(), LinesOf(expected));
            QString plain = QString::fromStdString(expected);
            plain.replace("\r\n", "\n");
            QCOMPARE(display.toPlainText(), plain);
            QVERIFY(!display.document()->isModified());
            QVERIFY(!display.document()->isUndoAvailable());
        }
    }

    // What the technician types or clears in the display is part of the text the next response is added to.
    void TypedTextIsSeen() {
        CDisplayEdit display(nullptr);
        display.SetText("01 \r\n");
        display.moveCursor(QTextCursor::End);
        QTest::keyClicks(&display, "zz");
        QCOMPARE(display.Text(), std::string("01 \r\nzz"));
        QCOMPARE(display.LineCount(), 2);
        display.SetText(display.Text() + "02 \r\n");
        QCOMPARE(display.toPlainText(), QString("01 \nzz02 \n"));
        display.clear();
        QCOMPARE(display.Text(), std::string());
        QCOMPARE(display.LineCount(), 1);
    }
};

QTEST_MAIN(DisplayEditTest)
#include "display_edit_test.moc"
