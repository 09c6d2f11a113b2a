// Keyboard, line input, pauses, the mouse driver, the command tail, stops and scripts.
#include <gtest/gtest.h>

#include "support/harness.h"

namespace cd {
namespace {

TEST(ParseAnswer, Table) {
  struct Case {
    const char* line;
    bool ok;
    const char* answer;
  } cases[] = {
      {"", true, ""},
      {"   \t ", true, ""},
      {"  letter.txt  ", true, "letter.txt"},
      {"a, b", false, ""},
      {"a,", false, ""},
      {",", false, ""},
      {"\"a, b\"", true, "a, b"},
      {"  \"  spaced  \"  ", true, "  spaced  "},
      {"\"open quote, to the end", true, "open quote, to the end"},
      {"\"closed\" extra", false, ""},
      {"\"closed\",", false, ""},
      {"\"\"", true, ""},
      {"Bob \"the\" Smith", true, "Bob \"the\" Smith"},
      {"\n\t x", true, "x"},
  };
  for (auto& c : cases) {
    ParsedAnswer p = ParseAnswer(c.line);
    EXPECT_EQ(p.ok, c.ok) << "[" << c.line << "]";
    if (c.ok) {
      EXPECT_EQ(p.answer, c.answer) << "[" << c.line << "]";
    }
  }
}

TEST(ReadAnswer, RefusedLineSaysRedoFromStartAndAsksAgain) {
  auto r = test::MakeRun("line Smith, John\nline \"Smith, John\"\n");
  std::string answer;
  test::Until(r, [&] { answer = r.machine->ReadAnswer(" Name ", true); });
  EXPECT_EQ(answer, "Smith, John");
  EXPECT_EQ(r.Row(1).substr(0, 19), " Name ? Smith, John");
  EXPECT_EQ(r.Row(2).find_first_not_of(' '), std::string::npos);
  EXPECT_EQ(r.Row(3).substr(0, 15), "Redo from start");
  EXPECT_EQ(r.Row(4).substr(0, 21), " Name ? \"Smith, John\"");
  EXPECT_EQ(r.machine->screen().Row(), 5);
  EXPECT_EQ(r.machine->screen().Col(), 1);
}

TEST(ReadAnswer, BackspaceEscapeAndTheLengthLimit) {
  auto r = test::MakeRun(
      "type abc\nkey Backspace\nkey Backspace\ntype xy\nkey Enter\n"
      "type junk\nkey Esc\nkey Backspace\nline ok\n");
  std::string a, b;
  test::Until(r, [&] {
    a = r.machine->ReadAnswer("", false);
    b = r.machine->ReadAnswer("", false);
  });
  EXPECT_EQ(a, "axy");
  EXPECT_EQ(r.Row(1).substr(0, 4), "axy ");
  EXPECT_EQ(b, "ok");
  EXPECT_EQ(r.Row(2).substr(0, 3), "ok ");

  auto longRun = test::MakeRun("type " + std::string(300, 'q') + "\nkey Backspace\nline !\n");
  std::string c;
  test::Until(longRun, [&] { c = longRun.machine->ReadAnswer("", false); });
  EXPECT_EQ(c, std::string(254, 'q') + "!");
}

TEST(ReadAnswer, APasteGivesOnlyWhatTheAnswerHoldsWithoutItsControls) {
  // Typed "ab", then a megabyte pasted: characters beyond ASCII kept whole, line ends and other
  // controls dropped, and no more than the answer holds.
  InputEvent a, b, paste, enter;
  a.key = "a";
  b.key = "b";
  paste.type = InputEvent::Type::Paste;
  paste.key = "\xc3\xa9\r\n\x1b\xc2\x85" + std::string(1 << 20, 'x');
  enter.key = "\r";
  std::vector<ScriptEvent> script(1);
  script[0].inputs = {a, b, paste, enter};
  test::Run r;
  r.machine = std::make_unique<Machine>(std::make_unique<HeadlessDevice>(script, "test", false),
                                        std::vector<std::string>{});
  std::string answer;
  test::Until(r, [&] { answer = r.machine->ReadAnswer("", false); });
  EXPECT_EQ(answer, "ab\xc3\xa9" + std::string(252, 'x'));
  EXPECT_TRUE(r.machine->keyboard().empty());
}

TEST(ReadAnswer, WrappedLineCanBeErasedAcrossRows) {
  auto r = test::MakeRun("type " + std::string(85, 'w') + "\n" +
                         "key Backspace\nkey Backspace\nkey Backspace\nkey Backspace\n"
                         "key Backspace\nkey Backspace\nline E\n");
  std::string a;
  test::Until(r, [&] {
    r.machine->Locate(24, 1);
    a = r.machine->ReadAnswer("> ", false);
  });
  EXPECT_EQ(a, std::string(79, 'w') + "E");
  // The 85 characters wrapped from row 24, which scrolled, and the line end after Enter
  // scrolled once more; the erased characters left blanks.
  EXPECT_EQ(r.Row(22).substr(0, 2), "> ");
  EXPECT_EQ(r.Row(22).substr(2, 78), std::string(78, 'w'));
  EXPECT_EQ(r.Row(23).substr(0, 3), "wE ");
}

// The editing keys, each case a script typed at "> " and the answer it gives, with where the
// typing mark stood before Enter.
TEST(ReadAnswer, EditingKeysMoveTheMarkAndEditThere) {
  const struct {
    const char* keys;
    const char* answer;
    int markCol;  // -1: not checked
  } cases[] = {
      // The case of the report: the characters go where the mark is.
      {"type my notex\nkey Left\nkey Left\ntype Z\nkey Home\ntype Q", "Qmy notZex", 4},
      {"type abc\nkey Left\nkey Right\nkey Right\ntype d", "abcd", 7},
      {"type abc\nkey Home\nkey Del\nkey End\ntype !", "bc!", 6},
      {"type abc\nkey Ctrl+A\ntype >\nkey Ctrl+E\ntype <", ">abc<", 8},
      {"type hello world\nkey Home\nkey Ctrl+Right\nkey Ctrl+K", "hello", 8},
      {"type hello world\nkey Ctrl+Left\nkey Ctrl+U", "world", 3},
      {"type one two  \nkey Ctrl+W\ntype 2", "one 2", 8},
      {"type path/to/file.txt\nkey Ctrl+Left\nkey Ctrl+Left\ntype my", "path/to/myfile.txt", 13},
      {"type abcd\nkey Home\nkey Ins\ntype XY\nkey Ins\ntype -", "XY-cd", 6},
      // Overwriting at the end adds, Backspace in the middle takes the one before the mark.
      {"type ab\nkey Ins\ntype cd", "abcd", 7},
      {"type abcd\nkey Left\nkey Backspace", "abd", 5},
      // The mark never leaves the line; unknown keys do nothing.
      {"type ab\nkey Right\nkey Home\nkey Left\nkey F5\nkey PgUp\ntype x", "xab", 4},
      // The parsing rules stay: what the keys built is parsed as a typed line.
      {"type a b\nkey Left\ntype ,", "", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    // Before Enter: the line on the screen and the mark, where the next character goes.
    auto before = test::MakeRun(std::string(c.keys) + "\n");
    test::Until(before, [&] { before.machine->ReadAnswer("> ", false); });
    const Frame f = before.machine->CurrentFrame();
    EXPECT_TRUE(f.cursorMark);
    if (c.markCol > 0) {
      EXPECT_EQ(f.markRow, 1);
      EXPECT_EQ(f.markCol, c.markCol);
    }
    auto r = test::MakeRun(std::string(c.keys) + "\nkey Enter\nline ok\n");
    std::string a;
    test::Until(r, [&] { a = r.machine->ReadAnswer("> ", false); });
    if (std::string(c.answer).empty()) {
      EXPECT_EQ(r.Row(3).substr(0, 15), "Redo from start");
      EXPECT_EQ(a, "ok");
    } else {
      EXPECT_EQ(a, c.answer);
      EXPECT_EQ(before.Row(1).substr(0, 2 + std::string(c.answer).size() + 1),
                std::string("> ") + c.answer + " ");
    }
  }
}

TEST(ReadAnswer, CtrlCStopsWithBreak) {
  auto r = test::MakeRun("type ab\nkey Ctrl+C\nkey z\n");
  test::Until(r, [&] { r.machine->ReadAnswer(" Q ", true); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.Dump().find("*Break*"), std::string::npos);
  EXPECT_NE(r.Dump().find("Hit any key to return to system"), std::string::npos);
}

// The second press of a double click on the button that opened a menu reads as up; a press
// elsewhere, or after the double-click time, counts. Without a double-click time (scripts)
// every press counts.
TEST(MouseDriver, TheSecondClickOfADoubleClickIsDropped) {
  const struct {
    int doubleClickMs;
    int64_t secondAt;
    int x;
    int buttons;  // what function 3 reads during the second press
  } cases[] = {
      {500, 90, 101, 0}, {500, 499, 95, 0}, {500, 500, 100, 1}, {500, 90, 107, 1}, {0, 90, 100, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.secondAt) + " ms, x " + std::to_string(c.x));
    MouseDriverEmu mouse(true, c.doubleClickMs);
    MouseRegs r;
    mouse.Call(r);  // reset
    mouse.Moved(100, 100, 1, 1000);
    r.ax = 2;  // the menu chosen hides the pointer
    mouse.Call(r);
    mouse.Moved(100, 100, 0, 1040);
    mouse.Moved(c.x, 100, 1, 1000 + c.secondAt);
    r.ax = 3;
    mouse.Call(r);
    EXPECT_EQ(r.bx, c.buttons);
    // Released and pressed again once the double-click time is over, it counts.
    mouse.Moved(c.x, 100, 0, 1000 + c.secondAt + 40);
    mouse.Moved(c.x, 100, 1, 1600 + c.secondAt);
    EXPECT_EQ(mouse.Buttons(), 1);
  }
}

// A key typed between two clicks (a form answered in between) makes them two clicks.
TEST(MouseDriver, AKeyBetweenTwoClicksMakesThemTwo) {
  MouseDriverEmu mouse(true, 500);
  MouseRegs r;
  mouse.Call(r);
  mouse.Moved(100, 100, 1, 1000);
  r.ax = 2;
  mouse.Call(r);
  mouse.Moved(100, 100, 0, 1040);
  mouse.KeyTyped();
  mouse.Moved(100, 100, 1, 1200);
  EXPECT_EQ(mouse.Buttons(), 1);
}

TEST(PollKey, CharactersAndTwoCharacterCodes) {
  auto r = test::MakeRun("key a\nkey F1\nkey Up\nkey Del\nkey Enter\n");
  std::vector<std::string> got;
  test::Until(r, [&] {
    for (;;) {
      std::string k = r.machine->PollKey();
      if (!k.empty()) got.push_back(k);
    }
  });
  EXPECT_EQ(r.status, kExitScriptDone);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], "a");
  EXPECT_EQ(got[1], std::string("\0\x3b", 2));
  EXPECT_EQ(got[2], std::string("\0\x48", 2));
  EXPECT_EQ(got[3], std::string("\0\x53", 2));
  EXPECT_EQ(got[4], "\r");
  EXPECT_EQ(Machine::UpperCase("abc-xyz\xc3\xa9"), "ABC-XYZ\xc3\xa9");
}

TEST(Sleep, AKeyDuringThePauseEndsItAndStaysBuffered) {
  auto r = test::MakeRun("mouse 1 1 0\nkey k\n");
  Machine& m = *r.machine;
  const int64_t t0 = m.device().NowMs();
  m.Sleep(4);  // first wait: a mouse move, no key; the pause runs out
  EXPECT_EQ(m.device().NowMs() - t0, 4000);
  m.Sleep(4);  // the key arrives during the pause
  EXPECT_EQ(m.device().NowMs() - t0, 4000);
  EXPECT_EQ(m.keyboard().size(), 1u);
  // A key already waiting does not shorten the next pause.
  m.Sleep(1);
  EXPECT_EQ(m.device().NowMs() - t0, 5000);
  EXPECT_EQ(m.keyboard().front(), "k");
}

TEST(CommandTail, LeadingBlanksDroppedAndUpperCased) {
  auto r = test::MakeRun("", true, {"", "", "-m", "x"});
  EXPECT_EQ(r.machine->CommandTail(), "-M X");
  auto none = test::MakeRun("", true, {});
  EXPECT_EQ(none.machine->CommandTail(), "");
}

TEST(HitCell, RoundsHalvesToEven) {
  struct Case {
    int pixel, cell;
  } cases[] = {{0, 1},    {3, 1},    {4, 2},    {12, 2},   {20, 4},
               {140, 18}, {141, 19}, {163, 21}, {164, 22}, {556, 70},
               {557, 71}, {604, 76}, {605, 77}, {639, 81}, {349, 45}};
  for (auto c : cases) EXPECT_EQ(HitCell(c.pixel), c.cell) << c.pixel;
}

TEST(MouseDriver, ResetShowHideAndRead) {
  auto r = test::MakeRun("mouse 10 20 1\nmouse 30 40 3\n");
  Machine& m = *r.machine;
  EXPECT_EQ(m.DetectMouse(), -1);  // its pause takes the first event
  EXPECT_EQ(m.mouse().Level(), -1);
  EXPECT_FALSE(m.mouse().Visible());
  int16_t a = 1, b = 0, c = 0, d = 0;
  m.MouseDriver(a, b, c, d);
  a = 1;
  m.MouseDriver(a, b, c, d);  // a second show does not go above 0
  EXPECT_EQ(m.mouse().Level(), 0);
  EXPECT_TRUE(m.mouse().Visible());
  a = 2;
  m.MouseDriver(a, b, c, d);
  EXPECT_FALSE(m.mouse().Visible());
  a = 3;
  m.MouseDriver(a, b, c, d);
  // The left button has been down since before the reset: only the right one reads as pressed.
  EXPECT_EQ(b, 2);
  EXPECT_EQ(c, 30);
  EXPECT_EQ(d, 40);
  a = 0;
  m.MouseDriver(a, b, c, d);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(m.mouse().X(), 320);
  EXPECT_EQ(m.mouse().Y(), 175);
  EXPECT_EQ(m.mouse().Level(), -1);
}

TEST(MouseDriver, NoDriverAnswersZero) {
  auto r = test::MakeRun("mouse 1 1 0\n", false);
  r.machine->PrintText("old", false);
  EXPECT_EQ(r.machine->DetectMouse(), 0);
  EXPECT_EQ(r.Row(1), std::string(80, ' ')) << "the search message is cleared again";
}

TEST(Stops, RefusedOperationsStopWithIllegalFunctionCall) {
  struct Case {
    const char* what;
    void (*op)(Machine&);
  } cases[] = {
      {"Locate row 26", [](Machine& m) { m.Locate(26, 1); }},
      {"Locate column 0", [](Machine& m) { m.Locate(1, 0); }},
      {"SetColours 16", [](Machine& m) { m.SetColours(16, 7); }},
      {"SetColours background 64", [](Machine& m) { m.SetColours(1, 64); }},
  };
  for (auto& c : cases) {
    auto r = test::MakeRun("key a\n");
    r.machine->PrintText("before", false);
    test::Until(r, [&] { c.op(*r.machine); });
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.Row(2).substr(0, 21), "Illegal function call") << c.what;
    EXPECT_EQ(r.Row(3).substr(0, 31), "Hit any key to return to system") << c.what;
  }
}

TEST(Stops, CtrlBreakStopsFromAnyWait) {
  auto r = test::MakeRun("key Ctrl+Break\nkey q\n");
  test::Until(r, [&] {
    for (;;) r.machine->PollKey();
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.Row(1).substr(0, 7), "*Break*");
}

TEST(Script, BadLinesNameTheFileAndLine) {
  struct Case {
    const char* text;
    const char* where;
  } cases[] = {{"key a\nkey NoSuchKey\n", "s.txt:2:"},
               {"# comment\n\nfly 1 2\n", "s.txt:3:"},
               {"mouse 640 0 0\n", "s.txt:1:"},
               {"mouse 1 2\n", "s.txt:1:"},
               {"click 5 -1\n", "s.txt:1:"},
               {"shot\n", "s.txt:1:"},
               {"buttons\n", "s.txt:1:"},
               {"buttons 8\n", "s.txt:1:"},
               {"key a\nbuttons 1 2\n", "s.txt:2:"},
               {"paste a\\qb\n", "s.txt:1:"},
               {"toolpaste ends in \\\n", "s.txt:1:"},
               {"toolmouse 640 0 0\n", "s.txt:1:"},
               {"toolmouse 1 2\n", "s.txt:1:"},
               {"toolwheel 1 2 sideways\n", "s.txt:1:"},
               {"key Ctrl+|\n", "s.txt:1:"}};
  for (auto& c : cases) {
    try {
      ParseScript(c.text, "s.txt");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.status, kExitBadScript);
      EXPECT_EQ(e.message.rfind(c.where, 0), 0u) << e.message;
    }
  }
  EXPECT_EQ(
      ParseScript("type a b\nline\nkey Space\nkey \xc3\xa9\nclick 0 349\nbuttons 0\n", "ok").size(),
      6u);
  EXPECT_EQ(ParseScript("paste a\\nb\ntoolpaste \\e[201~\ntoolmouse 639 349 7\n"
                        "toolwheel 0 0 up\ntoolwheel 0 0 down\nkey Ctrl+\\\nkey Ctrl+Space\n",
                        "ok")
                .size(),
            7u);
}

// A paste into an answer leaves its line ends and control characters out (the script's escapes
// give them).
TEST(Script, APasteTypesIntoTheAnswer) {
  auto r = test::MakeRun("paste se\\tc\\e\\\\ret\\r\\n\nkey Enter\n");
  std::string answer;
  test::Until(r, [&] { answer = r.machine->ReadAnswer("", false); });
  EXPECT_EQ(answer, "sec\\ret");
}

// The headless device with a clock of the test's own for the command's quiet.
class ClockedDevice : public HeadlessDevice {
 public:
  explicit ClockedDevice(const std::string& script)
      : HeadlessDevice(ParseScript(script, "s"), "s", false) {}
  int64_t now = 0;
  // What a wait of a running command gives, `quietMs` after its last output.
  std::string Wait(int64_t quietMs) {
    WaitRequest req;
    req.kind = WaitKind::Command;
    req.timeoutMs = -1;
    req.quietMs = quietMs;
    std::vector<InputEvent> out;
    TakeFor(req, out);
    std::string typed;
    for (const InputEvent& e : out) typed += e.key;
    return typed;
  }

 protected:
  int64_t RealMs() const override { return now; }
};

// An event for a running command comes once the command has been quiet long enough, or, for a
// command that never is, once it has waited the longest an event waits: a script cannot hang.
TEST(Script, AnEventForACommandThatNeverGoesQuietComesAfterTheLongestWait) {
  ClockedDevice d("toolwait 2000\ntool x\ntoolwait 50\ntool y\ntoolwait 2000\ntool z\n");
  const struct {
    int64_t now, quietMs;
    bool started;       // a command starts just before
    const char* typed;  // what the wait gives
  } steps[] = {
      {0, 500, false, ""},  // the command writes every second: 2 s of quiet never come
      {kLongestToolWaitMs - 1, 500, false, ""},
      {kLongestToolWaitMs, 500, false, ""},     // the toolwait is over
      {kLongestToolWaitMs, 500, false, "x\r"},  // and the tool event, quiet enough, is typed
      // Quiet counts from the typing: 50 ms of it end the next toolwait, 100 ms type y.
      {kLongestToolWaitMs + 49, 500, false, ""},
      {kLongestToolWaitMs + 50, 500, false, ""},
      {kLongestToolWaitMs + 99, 500, false, ""},
      {kLongestToolWaitMs + 100, 500, false, "y\r"},
      // A command that started meanwhile begins the longest wait anew; quiet ends it early.
      {kLongestToolWaitMs + 200, 500, false, ""},
      {2 * kLongestToolWaitMs, 500, true, ""},
      {3 * kLongestToolWaitMs - 1, 500, false, ""},
      {3 * kLongestToolWaitMs - 1, 2000, false, ""},
      {3 * kLongestToolWaitMs - 1, 2000, false, "z\r"},
  };
  for (const auto& s : steps) {
    d.now = s.now;
    if (s.started) d.CommandStarted();
    EXPECT_EQ(d.Wait(s.quietMs), s.typed) << "at " << s.now << " ms";
  }
}

// The loop sleeps no longer than until the event is due, by the quiet or by the longest wait.
TEST(Script, TheLoopWakesWhenAnEventForTheCommandIsDue) {
  ClockedDevice d("toolwait 2000\ntool x\n");
  WaitRequest req;
  req.kind = WaitKind::Command;
  req.timeoutMs = -1;
  req.quietMs = 500;
  EXPECT_EQ(d.Wait(500), "");
  EXPECT_EQ(d.TimeoutFor(req), 1500);
  d.now = kLongestToolWaitMs - 300;
  EXPECT_EQ(d.Wait(500), "");
  EXPECT_EQ(d.TimeoutFor(req), 300);
}

TEST(Script, ToolEventWithoutACommandEndsWithStatus4) {
  auto r = test::MakeRun("tool hello\n");
  test::Until(r, [&] { r.machine->PollKey(); });
  EXPECT_EQ(r.status, kExitToolEvent);
  EXPECT_NE(r.message.find("test:1"), std::string::npos);
}

TEST(Script, ClickIsReleasedAtTheNextWait) {
  auto r = test::MakeRun("mouse 0 0 0\nclick 100 200\nmouse 5 5 0\n");
  Machine& m = *r.machine;
  m.DetectMouse();  // its pause takes the first event
  int16_t a = 3, b = 0, c = 0, d = 0;
  m.MouseDriver(a, b, c, d);
  EXPECT_EQ(b, 1);
  EXPECT_EQ(c, 100);
  a = 3;
  m.MouseDriver(a, b, c, d);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 5);
}

}  // namespace
}  // namespace cd
