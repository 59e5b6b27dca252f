#include "core/command_page_model.h"
#include "core/hex_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The line count the model keeps as it goes equals a count over its whole text, also when the kept-text
// rule cuts the earlier text, at a line break or between its two characters.
TEST(CommandPageModel, LineCountFollowsTheKeptTextRule) {
    struct Case {
        const char* name;
        std::size_t earlierChars; // of "ab\r\n" repeated, cut to this length
    };
    for (const Case& c :
         {Case{"empty", 0}, Case{"short", 10}, Case{"just under", kReceiveDisplayKeptChars - 1},
          Case{"exactly kept", kReceiveDisplayKeptChars},
          Case{"cut between CR and LF", kReceiveDisplayKeptChars + 2},
          Case{"far over", kReceiveDisplayKeptChars + 9000}}) {
        std::string earlier;
        while (earlier.size() < c.earlierChars)
            earlier += "ab\r\n";
        earlier.resize(c.earlierChars);
        CCommandPageModel model;
        model.SetReceiveText(earlier);
        model.AppendReceiveLine("02 30 31 ");
        model.AppendReceiveLine("01 03");

        std::string expected = earlier.substr(0, kReceiveDisplayKeptChars) + "02 30 31 \r\n";
        expected = expected.substr(0, kReceiveDisplayKeptChars) + "01 03\r\n";
        EXPECT_EQ(model.ReceiveText(), expected) << c.name;
        EXPECT_EQ(model.ReceiveLineCount(), EditLineCount(model.ReceiveText())) << c.name;
    }
}

// A view is asked to follow what the protocol code sets, never what the technician typed into it.
TEST(CommandPageModel, ChangesNameWhatTheViewMustFollow) {
    CCommandPageModel model;
    EXPECT_EQ(model.TakeChanges(), 0u);
    model.AppendReceiveLine("41");
    model.SetDataText(3, "100");
    model.SetDataText(kDataFields, "out of range");
    EXPECT_EQ(model.TakeChanges(), CCommandPageModel::kReceiveDisplay | CCommandPageModel::DataFieldPart(3));
    EXPECT_EQ(model.TakeChanges(), 0u);
    EXPECT_EQ(model.DataText(kDataFields), "");

    model.TakeTypedDataText(0, "7");
    model.TakeTypedReceiveText("typed\r\nhere");
    model.TakeTypedSendText("x");
    EXPECT_EQ(model.PendingChanges(), 0u);
    EXPECT_EQ(model.DataText(0), "7");
    EXPECT_EQ(model.ReceiveLineCount(), 2);
    EXPECT_EQ(model.SendText(), "x");
}

} // namespace
