#include "protocols/verdict_tap.h"

#include <gtest/gtest.h>

namespace {

TEST(VerdictTap, FirstOwnerlessBoxAfterTheResponseEndedIsItsVerdict) {
    CVerdictTap tap;
    // A byte that ends no response gives no verdict, whatever box it opens.
    tap.OnBox(MessageOwner::None, "early");
    EXPECT_FALSE(tap.TakeVerdict());

    tap.OnResponseEnded();
    EXPECT_EQ(tap.TakeVerdict(), "good");

    tap.OnResponseEnded();
    tap.OnBox(MessageOwner::StdPage, "数据格式错误，请重新输入"); // a builder's field error
    tap.OnBox(MessageOwner::None, "接收到的仪表地址错误");
    tap.OnBox(MessageOwner::None, "second");
    EXPECT_EQ(tap.TakeVerdict(), "接收到的仪表地址错误");

    // Taken once: the next byte starts afresh.
    EXPECT_FALSE(tap.TakeVerdict());
    tap.OnResponseEnded();
    EXPECT_EQ(tap.TakeVerdict(), "good");
}

} // namespace
