#pragma once
// Compares a screen with its checked-in reference, tests/screens/NAME.txt: the 25 rows of the
// text dump, written once, read by a person against what the menu must show, and regenerated
// only on purpose with CIPHERDESK_UPDATE_SCREENS=1. A stray character anywhere is a difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "machine/screen.h"

namespace cd::test {

// The cells in which some pixel has `attr` (the hotkey colour, say), each shown as its
// character, every other cell blank; the same 25 rows of 80 as the text dump.
inline std::string ColourLayer(const Screen& s, int attr) {
  std::string out;
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kCols; ++col) {
      bool has = false;
      for (int y = (row - 1) * kCellH; y < row * kCellH && !has; ++y)
        for (int x = (col - 1) * kCellW; x < col * kCellW && !has; ++x) has = s.Pixel(x, y) == attr;
      const char32_t ch = s.CellAt(row, col).ch;
      AppendUtf8(out, !has ? U' ' : ch <= U' ' ? U'#' : ch);
    }
    out += '\n';
  }
  return out;
}

inline std::filesystem::path ScreenPath(const std::string& name) {
  return std::filesystem::path(CIPHERDESK_SCREENS_DIR) / (name + ".txt");
}

// Empty when `dump` is the reference NAME; otherwise the rows that differ, each as it should be
// and as it is.
inline std::string ScreenDiff(const std::string& name, const std::string& dump) {
  const std::filesystem::path ref = ScreenPath(name);
  std::ifstream in(ref, std::ios::binary);
  if (!in) return "no reference " + ref.string() + " (CIPHERDESK_UPDATE_SCREENS=1 writes it)";
  std::stringstream want;
  want << in.rdbuf();
  if (want.str() == dump) return "";
  std::istringstream wantRows(want.str()), gotRows(dump);
  std::string diff;
  for (int row = 1;; ++row) {
    std::string w, g;
    const bool more = bool(std::getline(wantRows, w)), moreGot = bool(std::getline(gotRows, g));
    if (!more && !moreGot) break;
    if (w != g) diff += "row " + std::to_string(row) + "\n  want |" + w + "|\n  got  |" + g + "|\n";
  }
  if (diff.empty()) diff = "the same rows, other line ends\n";
  return "screen differs from " + ref.string() + ":\n" + diff;
}

// Whether the screen shows NAME (never writes a reference).
inline bool IsScreen(const std::string& name, const std::string& dump) {
  return ScreenDiff(name, dump).empty();
}

// ScreenDiff, except that with CIPHERDESK_UPDATE_SCREENS=1 the reference is written from `dump`.
inline std::string CheckScreen(const std::string& name, const std::string& dump) {
  const char* update = std::getenv("CIPHERDESK_UPDATE_SCREENS");
  if (!update || std::string(update) != "1") return ScreenDiff(name, dump);
  std::ofstream(ScreenPath(name), std::ios::binary) << dump;
  std::cout << "wrote " << ScreenPath(name).string() << ": read it before committing it\n";
  return "";
}

// For EXPECT_PRED_FORMAT2: a failure that lists the rows that differ.
inline ::testing::AssertionResult ScreenIs(const char*, const char*, const std::string& name,
                                           const std::string& dump) {
  const std::string diff = ScreenDiff(name, dump);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}
inline ::testing::AssertionResult ReferenceScreenIs(const char*, const char*,
                                                    const std::string& name,
                                                    const std::string& dump) {
  const std::string diff = CheckScreen(name, dump);
  if (diff.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << diff;
}

}  // namespace cd::test

// A test failure, with the rows that differ, when `dump` is not the reference NAME.
#define EXPECT_SCREEN(name, dump) EXPECT_PRED_FORMAT2(::cd::test::ScreenIs, name, dump)
// The same in the one test that draws NAME for its own sake: with CIPHERDESK_UPDATE_SCREENS=1 it
// writes the reference instead.
#define EXPECT_REFERENCE_SCREEN(name, dump) \
  EXPECT_PRED_FORMAT2(::cd::test::ReferenceScreenIs, name, dump)
