#include "progress.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressText, BarAndPROGRESSLines) {
  EXPECT_EQ(pgp::Progress::Line(0, 100), "[..............................] 0.0 of 0.0 MB");
  EXPECT_EQ(pgp::Progress::Line(3 << 20, 6 << 20),
            "[###############...............] 3.0 of 6.0 MB");
  EXPECT_EQ(pgp::Progress::Line(5 << 20, 0), "5.0 MB done");
  uint64_t done = 0, total = 0;
  ASSERT_TRUE(pgp::ParseProgress("PROGRESS big.bin ? 8648 102400 KiB", done, total));
  EXPECT_EQ(done, 8648u * 1024);
  EXPECT_EQ(total, 102400u * 1024);
  EXPECT_FALSE(pgp::ParseProgress("PLAINTEXT 62 0 x", done, total));
}

}  // namespace
