/*
 * Checks the two text ends of progress reporting: the line shown to the user, built from a verb, a
 * file name and byte counts, and the engine's PROGRESS status lines, parsed back into byte counts.
 * Neither needs a terminal or a running engine, as both work on plain values.
 */
#include "pgp/system/progress.h"

#include <gtest/gtest.h>

#include "pgp/system/wrap.h"

namespace {

TEST(ProgressText, SaysWhatItDoesAndHowFar) {
  // Half of the 30 cells are filled, for the rows where done is half of total.
  const std::string bar30 = "[###############...............] ";
  struct Case {
    const char* name;
    std::string verb, file;
    // A total of 0 means unknown. The gibibyte row widens before shifting, because 3 << 30 does
    // not fit a 32-bit int.
    uint64_t done, total;
    // Columns available, 0 for no limit. At 59 the full bar would need 21 + 33 + 14 = 68 columns,
    // while one of 20 cells makes 58.
    size_t width;
    std::string line;
  } cases[] = {
      {"mebibytes", "Encrypting", "big.bin", 3 << 20, 6 << 20, 0,
       "Encrypting 'big.bin' " + bar30 + "3.0 of 6.0 MiB"},
      // 182,731,072 bytes are 174.3 units of 1024 x 1024 bytes (182.7 of 10^6): named as counted.
      {"the unit named is the unit counted", "Encrypting", "big.bin", 182731072, 182731072, 0,
       "Encrypting 'big.bin' [##############################] 174.3 of 174.3 MiB"},
      {"a small total never shows as 0.0", "Signing", "note.txt", 0, 100, 0,
       "Signing 'note.txt' [..............................] 0 of 100 bytes"},
      {"kibibytes", "Decrypting", "a.pgp", 450 * 1024, 900 * 1024, 0,
       "Decrypting 'a.pgp' " + bar30 + "450.0 of 900.0 KiB"},
      {"gibibytes", "Encrypting", "disk.img", uint64_t(3) << 30, uint64_t(6) << 30, 0,
       "Encrypting 'disk.img' " + bar30 + "3.0 of 6.0 GiB"},
      {"unknown total", "Decrypting", "a.pgp", 5 << 20, 0, 0, "Decrypting 'a.pgp' 5.0 MiB done"},
      {"nothing known yet", "Decrypting", "a.pgp", 0, 0, 0, "Decrypting 'a.pgp'..."},
      {"done past the total", "Signing", "f", 9 << 20, 6 << 20, 0,
       "Signing 'f' [##############################] 6.0 of 6.0 MiB"},
      {"narrow: a shorter bar", "Encrypting", "big.bin", 3 << 20, 6 << 20, 59,
       "Encrypting 'big.bin' [##########..........] 3.0 of 6.0 MiB"},
      {"narrower: no bar", "Encrypting", "big.bin", 3 << 20, 6 << 20, 40,
       "Encrypting 'big.bin' 3.0 of 6.0 MiB"},
      {"long name shortened in its middle", "Encrypting",
       "reports/2026/quarterly-figures-final-version.xlsx", 3 << 20, 6 << 20, 60,
       "Encrypting 'reports/2026/q...al-version.xlsx' 3.0 of 6.0 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string line = pgp::Progress::Line(c.verb, c.file, c.done, c.total, c.width);
    EXPECT_EQ(line, c.line);
    // Width 0 sets no limit, so there is nothing to compare with.
    if (c.width) {
      EXPECT_LE(pgp::DisplayWidth(line), c.width);
    }
    EXPECT_EQ(line.find("0.0 of 0.0"), std::string::npos);
  }
}

// Counts come back in bytes: 8648 KiB is 8,855,552.
TEST(ProgressText, PROGRESSLines) {
  uint64_t done = 0, total = 0;
  ASSERT_TRUE(pgp::ParseProgress("PROGRESS big.bin ? 8648 102400 KiB", done, total));
  EXPECT_EQ(done, 8648u * 1024);
  EXPECT_EQ(total, 102400u * 1024);
  EXPECT_FALSE(pgp::ParseProgress("PLAINTEXT 62 0 x", done, total));
  // The engine cuts a name to 20 bytes and leaves its blanks in.
  std::string what;
  // The blanks mean that fields cannot be found by counting words from the left.
  ASSERT_TRUE(
      pgp::ParseProgress("PROGRESS a long name with spa ? 28192 29296 KiB", done, total, &what));
  EXPECT_EQ(what, "a long name with spa");
  EXPECT_EQ(done, 28192u * 1024);
  EXPECT_EQ(total, 29296u * 1024);
  ASSERT_TRUE(pgp::ParseProgress("PROGRESS s.sig ? 0 438 B", done, total, &what));
  EXPECT_EQ(what, "s.sig");
  EXPECT_EQ(total, 438u);
  // Without a unit the numbers are taken as bytes.
  ASSERT_TRUE(pgp::ParseProgress("PROGRESS x ? 5 10", done, total));
  EXPECT_EQ(total, 10u);
  EXPECT_FALSE(pgp::ParseProgress("PROGRESS x ? many 10 B", done, total));
}

}  // namespace
