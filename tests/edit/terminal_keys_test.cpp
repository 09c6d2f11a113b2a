// A terminal's bytes, as our pgp's questions read them: what each typed sequence leaves as the
// answer, every xterm and vt form of a key, Esc, pastes bounded, and no control byte let through.
#include "edit/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "edit/utf8.h"

namespace cd {
namespace {

// The answer the bytes leave, read in the chunks given; with `pauses` the keys wait a moment
// after each chunk (so a lone Esc is the Esc key). Up brings back "earlier".
std::string Answer(const std::vector<std::string>& chunks, bool pauses = false) {
  // One decoder serves all the chunks, because it carries an unfinished sequence or character over
  // from one read to the next.
  TerminalKeys keys;
  LineEditor ed(kMaxAnswer);
  const std::vector<std::u32string> history = {U"earlier"};
  Recall recall(history);
  for (const std::string& chunk : chunks) {
    std::vector<TerminalKey> out;
    // Feed appends the decoded keys to out and returns true once a key that ends the reading has
    // come.
    const bool ended = keys.Feed(chunk, out);
    // Flush settles what is still held: an Esc with nothing after it becomes the Esc key. Without
    // it the Esc waits, and "[D" in the next chunk makes it an arrow.
    if (pauses) keys.Flush(out);
    for (const TerminalKey& k : out) {
      if (k.type == TerminalKey::Type::Character) {
        ed.Type(k.ch);
      } else if (k.type == TerminalKey::Type::Edit) {
        Apply(ed, recall, k.edit);
      } else {
        // Tab and EndOfInput land here too and fail the test. The address comparison checks that
        // Enter is the last key given, so nothing typed after it was decoded.
        EXPECT_TRUE(k.type == TerminalKey::Type::Enter && &k == &out.back() && ended)
            << "only an Enter ends the keys here";
      }
    }
    // Tested after the keys are applied, so text that shares a chunk with Enter still reaches the
    // line. Later chunks are not read.
    if (ended) return EncodeUtf8(ed.Line());
  }
  // A non-fatal failure, since gtest's fatal ones can't be used in a function that returns a
  // value.
  ADD_FAILURE() << "no Enter";
  return {};
}

// The bytes are a std::string rather than a C string because one row has a NUL in the middle.
struct BytesCase {
  const char* what;
  std::string bytes;
  std::string answer;
};

// Both tests below use this fixture, so each row is read once whole and once a byte at a time.
class Typed : public testing::TestWithParam<BytesCase> {};

TEST_P(Typed, LeaveTheAnswer) { EXPECT_EQ(Answer({GetParam().bytes}), GetParam().answer); }

// This splits each escape sequence and each UTF-8 character between reads. There must be no pauses
// here: a flush after the first byte of an arrow would turn it into the Esc key and clear the
// line.
TEST_P(Typed, LeaveTheSameAnswerReadAByteAtATime) {
  std::vector<std::string> bytes;
  for (char c : GetParam().bytes) bytes.push_back(std::string(1, c));
  EXPECT_EQ(Answer(bytes), GetParam().answer);
}

// Some literals are split because a hex escape takes in all the hex digits after it: "\x15d" would
// be one character, not Ctrl-U and a d. The row with a NUL gives its length, 10, or the string
// would end there. In "a\x1b[1\rb" the carriage return drops the unfinished sequence yet still
// counts as Enter, leaving "a".
INSTANTIATE_TEST_SUITE_P(
    Table, Typed,
    testing::Values(BytesCase{"left and right", "Bob Typo <bob@example.org\x1b[D\x1b[C>\r",
                              "Bob Typo <bob@example.org>"},
                    BytesCase{"csi arrows", "abc\x1b[D\x1b[DX\r", "aXbc"},
                    BytesCase{"ss3 arrows", "abc\x1bOD\x1bODX\x1bOC\x1bOCY\r", "aXbcY"},
                    BytesCase{"home as csi h", "abc\x1b[H_\r", "_abc"},
                    BytesCase{"home as ss3 h", "abc\x1bOH_\r", "_abc"},
                    BytesCase{"home as vt 1", "abc\x1b[1~_\r", "_abc"},
                    BytesCase{"home as rxvt 7", "abc\x1b[7~_\r", "_abc"},
                    BytesCase{"end as csi f", "bc\x1b[Ha\x1b[F!\r", "abc!"},
                    BytesCase{"end as ss3 f", "bc\x1b[Ha\x1bOF!\r", "abc!"},
                    BytesCase{"end as vt 4", "bc\x1b[Ha\x1b[4~!\r", "abc!"},
                    BytesCase{"end as rxvt 8", "bc\x1b[Ha\x1b[8~!\r", "abc!"},
                    BytesCase{"delete", "abc\x1b[H\x1b[3~\r", "bc"},
                    BytesCase{"insert toggles overwrite", "abc\x1b[H\x1b[2~XY\r", "XYc"},
                    BytesCase{"ctrl left by word", "one two\x1b[1;5DX\r", "one Xtwo"},
                    BytesCase{"alt right by word", "one two\x1b[H\x1b[1;3C_\r", "one_ two"},
                    BytesCase{"up brings back the earlier answer", "x\x1b[A\r", "earlier"},
                    BytesCase{"up then down brings back the line typed", "x\x1b[A\x1b[B\r", "x"},
                    BytesCase{"ctrl u",
                              "abc\x15"
                              "d\r",
                              "d"},
                    BytesCase{"ctrl w", "foo bar\x17\r", "foo "},
                    BytesCase{"ctrl a and ctrl e", "abc\x01X\x05Y\r", "XabcY"},
                    BytesCase{"ctrl k", "abcd\x1b[D\x1b[D\x0b\r", "ab"},
                    BytesCase{"backspace as del and as bs", "abc\x7f\x08\r", "a"},
                    BytesCase{"enter as lf", "abc\n", "abc"},
                    BytesCase{"esc then another byte", "abc\x1bx\r", "x"},
                    BytesCase{"other keys type nothing", "a\x1b[15~b\x1bOPc\x1b[[Ad\r", "abcd"},
                    BytesCase{"private sequences type nothing", "a\x1b[?1;2cb\r", "ab"},
                    BytesCase{"control bytes type nothing",
                              std::string("a\x02\x07\x0e\x1c\x1d\x1f\0z\r", 10), "az"},
                    BytesCase{"utf-8", "Jos\xc3\xa9\r", "Jos\xc3\xa9"},
                    BytesCase{"broken utf-8 types nothing", "a\xc3(\xff\r", "a("},
                    BytesCase{"c1 controls type nothing",
                              "a\xc2\x85\xc2\x9b"
                              "b\r",
                              "ab"},
                    BytesCase{"a sequence broken off by a control byte", "a\x1b[1\rb", "a"},
                    BytesCase{"a paste keeps its text, not its line ends",
                              "x\x1b[200~pasted\r\nte\txt\x1b[201~\r", "xpastedtext"},
                    BytesCase{"esc inside a paste is dropped",
                              "\x1b[200~a\x1b"
                              "b\x1b[201~\r",
                              "ab"},
                    BytesCase{"utf-8 in a paste", "\x1b[200~\xc3\xa9t\xc3\xa9\x1b[201~\r",
                              "\xc3\xa9t\xc3\xa9"}),
    [](const testing::TestParamInfo<BytesCase>& param) {
      // The descriptions must stay distinct after this mapping: two that differ just in
      // punctuation would give the same test name, which gtest rejects.
      std::string name;
      for (const char* p = param.param.what; *p; ++p)
        name += std::isalnum((unsigned char)*p) ? *p : '_';
      return name;
    });

TEST(Esc, ALoneEscClearsTheLineOnceNothingFollows) {
  EXPECT_EQ(Answer({"abc\x1b", "d\r"}, true), "d");
  EXPECT_EQ(Answer({"\x1b", "\r"}, true), "") << "never the answer ^[";
  // No pauses in this one: the Esc is held until "[D" completes a Left, the mark goes from 3 to 2,
  // and X lands before the c.
  EXPECT_EQ(Answer({"abc\x1b", "[D", "X\r"}), "abXc") << "an arrow split between reads";
}

TEST(Paste, HoldsNoMoreThanTheAnswerAndTheRestIsDroppedAsItComes) {
  TerminalKeys keys;
  // Never cleared in this test, so its size counts the keys of the whole paste across all the
  // reads.
  std::vector<TerminalKey> out;
  keys.Feed("\x1b[200~", out);
  const std::string piece(1 << 16, 'a');
  for (int i = 0; i < 160; ++i) {  // 10 MiB
    keys.Feed(piece, out);
    // Checked after each piece, not just at the end, so a long paste can't pile up keys in
    // between.
    EXPECT_LE(out.size(), kMaxAnswer);
  }
  EXPECT_EQ(out.size(), kMaxAnswer);
  keys.Feed("\x1b[2", out);  // the closing sequence split between reads
  // The end of the paste is still recognised after its text has been dropped for length; otherwise
  // the Enter would be taken as part of the paste.
  EXPECT_TRUE(keys.Feed("01~\r", out));
  // The one key more is the Enter, which the bound on pasted text does not hold back.
  ASSERT_EQ(out.size(), kMaxAnswer + 1);
  EXPECT_EQ(out.back().type, TerminalKey::Type::Enter);
  EXPECT_EQ(Answer({"\x1b[200~" + std::string(1000, 'b') + "\x1b[201~\r"}),
            std::string(kMaxAnswer, 'b'));
}

TEST(Ahead, WhatIsTypedAfterEnterIsLeftForWhatReadsNext) {
  TerminalKeys keys;
  std::vector<TerminalKey> out;
  EXPECT_TRUE(keys.Feed("one\rtwo\r", out));
  // Three letters and the Enter; decoding stops there and "two\r" stays as raw bytes.
  EXPECT_EQ(out.size(), 4u);
  EXPECT_FALSE(keys.Holding()) << "nothing waits for the rest of a sequence";
  EXPECT_EQ(keys.TakeHeld(), "two\r");
  // Feed adds to what is in out, so the keys of the first line must go before the next count.
  out.clear();
  // Ctrl-D ends the reading just as Enter does, with its own key type, and the bytes after it are
  // again left undecoded. The single key also shows that TakeHeld had removed "two\r".
  EXPECT_TRUE(keys.Feed("\x04rest", out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].type, TerminalKey::Type::EndOfInput);
  EXPECT_EQ(keys.TakeHeld(), "rest");
}

// Tab comes neither as a character to type nor as an edit, so the caller decides what it does.
TEST(Tab, IsAKeyOfItsOwn) {
  TerminalKeys keys;
  std::vector<TerminalKey> out;
  keys.Feed("a\t", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].type, TerminalKey::Type::Tab);
}

}  // namespace
}  // namespace cd
