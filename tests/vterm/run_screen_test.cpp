// The run screen as a terminal, judged by vttest: each screen of its menus 1 (cursor
// movements), 2 (screen features), 3 (character sets), 6 (terminal reports), 8 (VT102 insert
// and delete) and 11 (ECMA-48 cursor movement, colours and repeats; the status-string reports)
// is compared with the grid that the VT100/ECMA-48 rules and vttest's own words on that screen
// call for. vttest runs as the command
// processor (COMSPEC) and its menus are answered with the headless script's tool events; it is
// told the screen is 80 columns at most (24x80.80), as the run screen never widens. Then vim,
// less and dialog, whose screens are compared with the same program's in a tmux pane of the
// same size. Each is skipped when its program is not installed.
#include <gtest/gtest.h>
#include <unistd.h>
#include <wchar.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "edit/utf8.h"
#include "machine/colours.h"
#include "machine/font.h"
#include "machine/screen.h"
#include "support/png.h"
#include "support/program.h"

namespace cd {
namespace {

namespace fs = std::filesystem;

// A screen as expected: the text of the rows that hold any (1 to 24), every other row blank.
using Grid = std::map<int, std::string>;

// One step: a script event typed to the command, then the screen it must show once the
// command is quiet (none: a screen on the way that is not judged).
struct Step {
  std::string event;
  std::optional<Grid> screen;
  std::string what;
};

// A row as the screen draws it: each character through the font (a close equivalent for one it
// lacks, as U+2A7D drawn as U+2264; a letter and the combining mark after it as the font's
// letter with the mark, which is what a terminal's cell of the two shows), trailing blanks off.
std::string Drawn(const std::string& row) {
  std::u32string out;
  for (char32_t ch : DecodeUtf8(row)) {
    if (!out.empty())
      if (const char32_t joined = font::Compose(out.back(), ch)) {
        out.back() = joined;
        continue;
      }
    const char32_t shown = font::Shown(ch);
    out += shown ? shown : ch;
  }
  while (!out.empty() && out.back() == U' ') out.pop_back();
  return EncodeUtf8(out);
}

bool Have(const std::string& program) {
  return test::RunCommand({"sh", "-c", "command -v " + program}) == 0;
}

class RunScreen : public test::ScratchTest {
 protected:
  // Runs `command` on the run screen, types each step's event and takes the text (and, with
  // `shots`, the picture) once the command has been quiet for a while: vttest waits for its
  // reports' answers in pauses of 100 ms, so 300 ms of quiet means a screen is finished.
  std::vector<std::vector<std::string>> Run(const std::string& command,
                                            const std::vector<Step>& steps, bool shots = false) {
    const fs::path wrapper = dir_ / "processor.sh";
    std::ofstream(wrapper) << "#!/bin/sh\nexec " << command << "\n";
    fs::permissions(wrapper, fs::perms::owner_all);
    // The Detach form runs one command line: the processor is started instead of the tool.
    std::string script = "mouse 0 0 0\nmouse 0 0 0\nkey d\nkey 2\nline x\ntoolwait 500\n";
    for (size_t i = 0; i < steps.size(); ++i) {
      script += steps[i].event + "\n";
      if (i + 1 == steps.size()) break;  // the last one ends the command
      const std::string n = std::to_string(i);
      script += "toolwait 300\ntooltext " + (dir_ / ("s" + n + ".txt")).string() + "\n";
      if (shots) script += "toolshot " + (dir_ / ("s" + n + ".png")).string() + "\n";
    }
    script += "key Space\nkey x\n";
    const test::Result r =
        test::RunProgram(CIPHERDESK_BINARY, dir_, script, {"-M"},
                         {"CIPHERDESK_DISPLAY=headless", "COMSPEC=" + wrapper.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> screens;
    for (size_t i = 0; i + 1 < steps.size(); ++i)
      screens.push_back(test::Rows(dir_ / ("s" + std::to_string(i) + ".txt")));
    return screens;
  }

  void Check(const std::vector<Step>& steps, const std::vector<std::vector<std::string>>& got) {
    for (size_t i = 0; i < steps.size() && i < got.size(); ++i) {
      if (!steps[i].screen) continue;
      ASSERT_GE(got[i].size(), 24u) << steps[i].what;
      for (int row = 1; row <= 24; ++row) {
        const auto want = steps[i].screen->find(row);
        EXPECT_EQ(Drawn(got[i][size_t(row - 1)]),
                  Drawn(want == steps[i].screen->end() ? "" : want->second))
            << steps[i].what << ", row " << row;
      }
    }
  }

  void SetUp() override {
    test::ScratchTest::SetUp();
    if (!Have("vttest")) GTEST_SKIP() << "vttest is not installed";
  }
};

std::string Rep(int n, char c) { return std::string(size_t(n), c); }

// Writes `text` into row `row` of `g` from column `col`, the row padded with blanks as needed.
void Put(Grid& g, int row, int col, const std::string& text) {
  std::u32string r = DecodeUtf8(g[row]);
  const std::u32string t = DecodeUtf8(text);
  if (r.size() < size_t(col - 1) + t.size()) r.resize(size_t(col - 1) + t.size(), U' ');
  r.replace(size_t(col - 1), t.size(), t);
  g[row] = EncodeUtf8(r);
}

// ---------------------------------------------------------------- menu 1

// "The screen should be cleared, and have an unbroken border of *'s and +'s around the edge,
// and exactly in the middle there should be a frame of E's around this text with one (1) free
// position around it."
Grid BorderScreen() {
  Grid g;
  g[1] = g[24] = Rep(80, '*');
  g[2] = g[23] = "*" + Rep(78, '+') + "*";
  for (int r = 3; r <= 22; ++r) g[r] = "*+" + Rep(76, ' ') + "+*";
  // 60 x 8 in the middle of the 80 x 24: columns 11-70, rows 9-16.
  Put(g, 9, 11, Rep(60, 'E'));
  Put(g, 16, 11, Rep(60, 'E'));
  for (int r = 10; r <= 15; ++r) {
    Put(g, r, 11, "E");
    Put(g, r, 70, "E");
  }
  const char* text[] = {"The screen should be cleared,  and have an unbroken bor-",
                        "der of *'s and +'s around the edge,   and exactly in the",
                        "middle  there should be a frame of E's around this  text",
                        "with  one (1) free position around it.    Push <RETURN>"};
  for (int k = 0; k < 4; ++k) Put(g, 11 + k, 13, text[k]);
  return g;
}

// "The left/right margins should have letters in order": I to Z in column 1, i to z in 80.
Grid AutowrapScreen() {
  Grid g{{1, "Test of autowrap, mixing control and print characters."},
         {2, "The left/right margins should have letters in order:"},
         {22, "Push <RETURN>"}};
  for (int k = 0; k < 18; ++k) {
    Put(g, 3 + k, 1, std::string(1, char('I' + k)));
    Put(g, 3 + k, 80, std::string(1, char('i' + k)));
  }
  return g;
}

TEST_F(RunScreen, VttestCursorMovements) {
  const Grid controls{{1, "Test of cursor-control characters inside ESC sequences."},
                      {2, "Below should be four identical lines:"},
                      {4, "A B C D E F G H I"},
                      {5, "A B C D E F G H I"},
                      {6, "A B C D E F G H I"},
                      {7, "A B C D E F G H I"},
                      {9, "Push <RETURN>"}};
  const Grid zeros{
      {1, "Test of leading zeros in ESC sequences."},
      {2, "Two lines below you should see the sentence \"This is a correct sentence\"."},
      {4, "This is a correct sentence"},
      {20, "Push <RETURN>"}};
  // Each test is shown twice, at the narrow and the "wide" width; both are 80 columns here.
  // Between them vttest switches DECCOLM (after ?40h), which clears the screen.
  const std::vector<Step> steps = {
      {"tool 1", BorderScreen(), "border"},
      {"toolkey Enter", BorderScreen(), "border, second width"},
      {"toolkey Enter", AutowrapScreen(), "autowrap"},
      {"toolkey Enter", AutowrapScreen(), "autowrap, second width"},
      {"toolkey Enter", controls, "controls inside sequences"},
      {"toolkey Enter", zeros, "leading zeros"},
      {"toolkey Enter", std::nullopt, "menu"},
      {"tool 0", std::nullopt, "end"},
  };
  Check(steps, Run("vttest 24x80.80", steps));
}

// ---------------------------------------------------------------- menu 2

TEST_F(RunScreen, VttestScreenFeatures) {
  const Grid wrap{{1, Rep(80, '*')},
                  {2, Rep(80, '*')},
                  {3, Rep(80, '*')},
                  {5, "This should be three identical lines of *'s completely filling"},
                  {6, "the top of the screen without any empty lines between."},
                  {7, "(Test of WRAP AROUND mode setting.)"},
                  {8, "Push <RETURN>"}};
  // "These two lines should look the same": tab stops set and cleared, a star every 6 columns.
  std::string stars;
  for (int c = 7; c <= 79; c += 6) stars += Rep(c - int(stars.size()) - 1, ' ') + "*";
  const Grid tabs{{1, stars},
                  {2, stars},
                  {4, "Test of TAB setting/resetting. These two lines"},
                  {5, "should look the same. Push <RETURN>"}};
  // Origin mode: lines written relative to a region of the bottom two rows, then to one of the
  // whole screen.
  const std::string bottom = "Origin mode test. This line should be at the bottom of the screen.";
  const Grid origin1{
      {23, "This line should be the one above the bottom of the screen. Push <RETURN>"},
      {24, bottom}};
  const Grid origin2{{1, "This line should be at the top of the screen. Push <RETURN>"},
                     {24, bottom}};
  // "There should be ten characters of each flavour, and a rectangle of 5 x 4 A's filling the
  // top left of the screen": the flavours drawn with the cursor saved and restored, the line
  // and the diamonds from the DEC special graphics (q and `).
  Grid saved{{1, "AAAAA"},
             {2, "AAAAA"},
             {3, "AAAAA"},
             {4, "AAAAA"},
             {8, "           normal      bold        underscored blinking    reversed"},
             {21, "Test of the SAVE/RESTORE CURSOR feature. There should"},
             {22, "be ten characters of each flavour, and a rectangle"},
             {23, "of 5 x 4 A's filling the top left of the screen."},
             {24, "Push <RETURN>"}};
  const struct {
    int row;
    const char* label;
    const char* ten;
  } flavours[] = {
      {10, "stars:", "**********"},
      {12, "line:", "\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500"},
      {14, "x'es:", "xxxxxxxxxx"},
      {16, "diamonds:", "\u25C6\u25C6\u25C6\u25C6\u25C6\u25C6\u25C6\u25C6\u25C6\u25C6"}};
  for (const auto& f : flavours) {
    Put(saved, f.row, 1, f.label);
    for (int k = 0; k < 5; ++k) Put(saved, f.row, 12 + 12 * k, f.ten);
  }
  const std::vector<Step> steps = {
      {"tool 2", wrap, "wrap around"},
      {"toolkey Enter", tabs, "tab stops"},
      {"toolkey Enter", std::nullopt, "80 columns, light"},
      {"toolkey Enter", std::nullopt, "second width, light"},
      {"toolkey Enter", std::nullopt, "80 columns, dark"},
      {"toolkey Enter", std::nullopt, "second width, dark"},
      {"toolkey Enter", std::nullopt, "soft scroll in a region"},
      {"toolkey Enter", std::nullopt, "soft scroll"},
      {"toolkey Enter", std::nullopt, "jump scroll in a region"},
      {"toolkey Enter", std::nullopt, "jump scroll"},
      {"toolkey Enter", origin1, "origin mode in the bottom rows"},
      {"toolkey Enter", origin2, "origin mode in the whole screen"},
      {"toolkey Enter", std::nullopt, "renditions, dark"},
      {"toolkey Enter", std::nullopt, "renditions, light"},
      {"toolkey Enter", saved, "saved cursor"},
      {"toolkey Enter", std::nullopt, "menu"},
      {"tool 0", std::nullopt, "end"},
  };
  Check(steps, Run("vttest 24x80.80", steps));
}

// ---------------------------------------------------------------- menu 3

TEST_F(RunScreen, VttestCharacterSets) {
  // The sets a VT100 has, each shown from G0 (SI) and from G1 (SO), 0x20 to 0x7E in three rows
  // from columns 10 and 48. British has the pound sign for #; the DEC special graphics put the
  // pictures at 0x60-0x7E and a blank at 0x5F (U+00A0, as xterm gives it; libvterm leaves it
  // a low line, so the console mends it). libvterm gives y and
  // z as U+2A7D and U+2A7E where xterm gives U+2264 and U+2265; the screen draws all four as
  // the font's <= and >=. The alternate ROM sets (1 and 2) are options a VT100 may lack: here,
  // as on xterm, they show ASCII.
  auto range = [](char from, char to) {
    std::string s;
    for (char c = from; c <= to; ++c) s += c;
    return s;
  };
  const std::string rows[3] = {range(' ', '?'), range('@', '_'), range('`', '~')};
  const std::string graphics =
      "\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0\u00B1\u2424\u240B\u2518\u2510\u250C\u2514"
      "\u253C\u23BA\u23BB\u2500\u23BC\u23BD\u251C\u2524\u2534\u252C\u2502\u2264\u2265\u03C0"
      "\u2260\u00A3\u00B7";
  const struct {
    const char* label;
    std::string r0, r1, r2;
  } sets[] = {
      {"Character set B (US ASCII)", rows[0], rows[1], rows[2]},
      {"Character set A (British)", " !\"\u00A3" + rows[0].substr(4), rows[1], rows[2]},
      {"Character set 0 (DEC Special graphics and line drawing)", rows[0],
       rows[1].substr(0, 31) + "\u00A0", graphics},
      {"Character set 1 (DEC Alternate character ROM standard characters)", rows[0], rows[1],
       rows[2]},
      {"Character set 2 (DEC Alternate character ROM special graphics)", rows[0], rows[1], rows[2]},
  };
  Grid g{{1, "         Selected as G0 (with SI)              Selected as G1 (with SO)"},
         {24, "These are the installed character sets. Push <RETURN>"}};
  for (int k = 0; k < 5; ++k) {
    const int row = 3 + 4 * k;
    g[row] = sets[k].label;
    const std::string* r[3] = {&sets[k].r0, &sets[k].r1, &sets[k].r2};
    for (int j = 0; j < 3; ++j) {
      Put(g, row + 1 + j, 10, *r[j]);
      Put(g, row + 1 + j, 48, *r[j]);
    }
  }
  const std::vector<Step> steps = {
      {"tool 3", g, "installed character sets"},
      {"toolkey Enter", std::nullopt, "menu"},
      {"tool 0", std::nullopt, "end"},
  };
  Check(steps, Run("vttest 24x80.80", steps));
}

// ---------------------------------------------------------------- menu 6

TEST_F(RunScreen, VttestTerminalReports) {
  // The answerback message is empty, as a VT100's is until one is loaded: only the RETURN
  // that ends the test shows.
  const Grid answerback{{5, "This is a test of the ANSWERBACK MESSAGE. (To load the A.B.M."},
                        {6, "see the TEST KEYBOARD part of this program). Below here, the"},
                        {7, "current answerback message in your terminal should be"},
                        {8, "displayed. Finish this test with RETURN."},
                        {10, " <13>"},
                        {12, "Push <RETURN>"}};
  // Status: ESC [ 0 n; the cursor's place: ESC [ row ; col R, 1-based (vttest says OK when
  // it is where it put it).
  const Grid status{{1, "Test of Device Status Report 5 (report terminal status)."},
                    {2, "Report is: <27> [ 0 n  -- means \"TERMINAL OK\""},
                    {4, "Test of Device Status Report 6 (report cursor position)."},
                    {5, "Report is: <27> [ 5 ; 1 R  -- OK"},
                    {8, "Report is: <27> [ 5 ; 1 R  -- OK"},
                    {23, "Push <RETURN>"}};
  // What a VT100 with the advanced video option answers.
  const Grid attributes{
      {1, "Test of Device Attributes report (what are you)"},
      {3, "Report is: <27> [ ? 1 ; 2 c  -- means VT100 with AVO (could be a VT102)"},
      {4, " Legend:  AVO = Advanced Video Option"},
      {23, "Push <RETURN>"}};
  const std::vector<Step> steps = {
      {"tool 6", std::nullopt, "menu 6"},
      {"tool 1", std::nullopt, "answerback asked"},
      {"toolkey Enter", answerback, "answerback"},
      {"toolkey Enter", std::nullopt, "menu 6"},
      {"tool 3", status, "device status"},
      {"toolkey Enter", std::nullopt, "menu 6"},
      {"tool 4", attributes, "device attributes"},
      {"toolkey Enter", std::nullopt, "menu 6"},
      {"tool 0", std::nullopt, "menu"},
      {"tool 0", std::nullopt, "end"},
  };
  Check(steps, Run("vttest 24x80.80", steps));
}

// ---------------------------------------------------------------- menu 8

TEST_F(RunScreen, VttestInsertAndDelete) {
  // The accordion: lines inserted and deleted until A's to X's fill the screen again.
  Grid accordion;
  for (int r = 1; r <= 24; ++r) accordion[r] = Rep(80, char('A' + r - 1));
  Put(accordion, 4, 1, "Screen accordion test (Insert & Delete Line). Push <RETURN>");
  const Grid after{{1, Rep(80, 'A')},
                   {2, "Top line: A's, bottom line: X's, this line, nothing more. Push <RETURN>"},
                   {24, Rep(80, 'X')}};
  const Grid insert{
      {1, "A" + Rep(78, '*') + "B"},
      {4, "Test of 'Insert Mode'. The top line should be 'A*** ... ***B'. Push <RETURN>"}};
  const Grid deleted{{1, "AB"},
                     {4, "Test of 'Delete Character'. The top line should be 'AB'. Push <RETURN>"}};
  // "The right column should be staggered by one": row r keeps 80 - r letters.
  Grid staggered;
  for (int r = 1; r <= 24; ++r) staggered[r] = Rep(80 - r, char('A' + r - 1));
  Put(staggered, 4, 1, "The right column should be staggered ");
  Put(staggered, 5, 1, "by one.  Push <RETURN>");
  const std::string letters = "  A B C D E F G H I J K L M N O P Q R S T U V W X Y Z";
  const Grid insertChar{{1, "If your terminal has the ANSI 'Insert Character' function"},
                        {2, "(the VT102 does not), then you should see a line like this"},
                        {3, letters},
                        {4, "below:"},
                        {6, letters},
                        {10, "Push <RETURN>"}};
  std::vector<Step> steps = {
      {"tool 8", accordion, "accordion"},
      {"toolkey Enter", after, "after the accordion"},
      {"toolkey Enter", insert, "insert mode"},
      {"toolkey Enter", deleted, "delete character"},
      {"toolkey Enter", staggered, "staggered"},
      {"toolkey Enter", std::nullopt, "staggered, by halves"},
      {"toolkey Enter", insertChar, "insert character"},
  };
  // The same again at the second width.
  for (size_t i = 0, n = steps.size(); i < n; ++i)
    steps.push_back({"toolkey Enter", steps[i].screen, steps[i].what + ", second width"});
  steps.push_back({"toolkey Enter", std::nullopt, "menu"});
  steps.push_back({"tool 0", std::nullopt, "end"});
  Check(steps, Run("vttest 24x80.80", steps));
}

// ---------------------------------------------------------------- menu 11

// The column ruler vttest puts under its ECMA-48 tests.
std::string Ruler() {
  std::string r;
  for (int k = 1; k <= 8; ++k) r += "----+----" + std::to_string(k);
  return r;
}

TEST_F(RunScreen, VttestEcma48CursorMovementAndColours) {
  Grid box{{20, Ruler()},
           {22, "There should be a box-outline made of *'s in the middle of the screen."},
           {23, "Push <RETURN>"}};
  Put(box, 6, 20, Rep(40, '*'));
  Put(box, 18, 20, Rep(40, '*'));
  for (int r = 7; r <= 17; ++r) {
    Put(box, r, 20, "*");
    Put(box, r, 59, "*");
  }
  Grid hpa = box, cha = box;
  hpa[21] = "Test Character-Position-Absolute (HPA)";
  cha[21] = "Test Cursor-Character-Absolute (CHA)";
  // Back tabs number the stops from the right: 1 to 10 at every eighth column.
  std::string stops;
  for (int n = 1; n <= 10; ++n)
    stops += Rep(8 * (n - 1) - int(stops.size()), ' ') + std::to_string(n);
  Grid cbt{{21, Ruler()},
           {22, "Test Cursor-Back-Tab (CBT)"},
           {23, "The tab-stops should be numbered consecutively starting at 1 in screen."},
           {24, "Push <RETURN>"}};
  for (int r = 1; r <= 20; ++r) cbt[r] = stops;
  // Next and previous line: "The lines above this should be numbered in sequence, from 1."
  Grid cnl{{21, "Test Next-Line (CNL)"},
           {22, "The lines above this should be numbered in sequence, from 1."},
           {23, "Push <RETURN>"}};
  for (int r = 1; r <= 19; ++r) cnl[r] = std::to_string(r) + ".";
  Grid cpl{{21, "Test Previous-Line (CPL)"},
           {22, "The lines above this should be numbered in sequence, from 1."},
           {23, "Push <RETURN>"}};
  for (int r = 1; r <= 20; ++r) cpl[r] = std::to_string(r) + ".";
  // The colour pattern: eight rows of eight "Hello" in every pair of the SGR colours, twice.
  const char* names[] = {"black", "red", "green", "yellow", "blue", "magenta", "cyan", "white"};
  std::string head = Rep(8, ' ');
  for (const char* n : names) head += n + Rep(8 - int(std::string(n).size()), ' ');
  Grid colours{{1, "There are 64 color combinations"},
               {2, "8x8 matrix of foreground/background colors, bright *off*"},
               {3, head},
               {12, ""},
               {13, "8x8 matrix of foreground/background colors, bright *on*"},
               {14, head},
               {23, "Push <RETURN>"}};
  for (int i = 0; i < 8; ++i) {
    std::string row = names[i] + Rep(8 - int(std::string(names[i]).size()), ' ');
    for (int j = 0; j < 8; ++j) row += j < 7 ? "Hello   " : "Hello";
    colours[4 + i] = colours[15 + i] = row;
  }
  // "There should be a diagonal of 2 +'s down to the row of *'s above this message": each row
  // one + and a repeat of it, then repeats that follow a repeat (which repeat nothing), a count
  // of 0 counting as 1.
  Grid rep{{19, Rep(18, '*') + "++" + Rep(60, '*')},
           {20, Ruler()},
           {21, "Test Repeat (REP)"},
           {22, "There should be a diagonal of 2 +'s down to the row of *'s above this message."},
           {23, "The ++ in the row of *'s is the target.  If there are 11 +'s, ECMA-48 does"},
           {24, "not prohibit this, but treats it as undefined behavior (still nonstandard)."}};
  for (int r = 1; r <= 18; ++r) Put(rep, r, r, "++");
  const std::vector<Step> steps = {
      {"tool 11", std::nullopt, "menu 11"},
      {"tool 5", std::nullopt, "menu 11.5"},
      {"tool 1", hpa, "HPA"},
      {"toolkey Enter", std::nullopt, "menu 11.5"},
      {"tool 2", cbt, "CBT"},
      {"toolkey Enter", std::nullopt, "menu 11.5"},
      {"tool 3", cha, "CHA"},
      {"toolkey Enter", std::nullopt, "menu 11.5"},
      {"tool 7", cnl, "CNL"},
      {"toolkey Enter", std::nullopt, "menu 11.5"},
      {"tool 8", cpl, "CPL"},
      {"toolkey Enter", std::nullopt, "menu 11.5"},
      {"tool 0", std::nullopt, "menu 11"},
      {"tool 6", std::nullopt, "menu 11.6"},
      {"tool 2", colours, "colour pattern"},
      {"toolkey Enter", std::nullopt, "menu 11.6"},
      {"tool 0", std::nullopt, "menu 11"},
      {"tool 7", std::nullopt, "menu 11.7"},
      {"tool 2", rep, "REP"},
      {"toolkey Enter", std::nullopt, "menu 11.7"},
      {"tool 0", std::nullopt, "menu 11"},
      {"tool 0", std::nullopt, "menu"},
      {"tool 0", std::nullopt, "end"},
  };
  Check(steps, Run("vttest 24x80.80", steps, true));
  // Each "Hello" of the first pattern (bright off) is drawn in exactly its row's and its
  // column's colour (SGR 30-37 and 40-47 as the PC shows them); black is left out, since the
  // screen's ground stands for it.
  constexpr int kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  const test::Image shot = test::ReadPng((dir_ / "s14.png").string());
  ASSERT_EQ(shot.w, kWidth);
  for (int i = 1; i < 8; ++i)
    for (int j = 1; j < 8; ++j) {
      if (i == j) continue;
      std::set<uint32_t> seen;
      const int x0 = (8 + 8 * j) * kCellW, y0 = (3 + i) * kCellH;
      for (int y = y0; y < y0 + kCellH; ++y)
        for (int x = x0; x < x0 + 5 * kCellW; ++x) seen.insert(shot.At(x, y));
      const std::set<uint32_t> want{EgaToRgb(kStandardPalette[kAnsiPc[i]]),
                                    EgaToRgb(kStandardPalette[kAnsiPc[j]])};
      EXPECT_EQ(seen, want) << names[i] << " row, " << names[j] << " column";
    }
}

TEST_F(RunScreen, VttestStatusStringReports) {
  // DECRQSS of the scrolling region and of the pen, as a VT320 answers: valid, and what was
  // set (nothing yet: the whole screen, and a reset pen).
  auto report = [](const char* what, const char* answer) {
    return Grid{{1, std::string("Testing DECRQSS: ") + what},
                {3, std::string(10, ' ') + answer + "  ok (valid request)"},
                {23, "Push <RETURN>"}};
  };
  const std::vector<Step> steps = {
      {"tool 11", std::nullopt, "menu 11"},
      {"tool 3", std::nullopt, "menu 11.3"},
      {"tool 7", std::nullopt, "menu 11.3.7"},
      {"tool 2", std::nullopt, "menu 11.3.7.2"},
      {"tool 1", std::nullopt, "menu 11.3.7.2.1"},
      {"tool 6", std::nullopt, "menu 11.3.7.2.1.6"},
      {"tool 7", report("Set top and bottom margins (DECSTBM)", "<27> P 1 $ r 1 ; 2 5 r <27> \\"),
       "DECSTBM"},
      {"toolkey Enter", std::nullopt, "menu 11.3.7.2.1.6"},
      {"tool 8", report("Select graphic rendition (SGR)", "<27> P 1 $ r 0 m <27> \\"), "SGR"},
      {"toolkey Enter", std::nullopt, "menu 11.3.7.2.1.6"},
  };
  std::vector<Step> all = steps;
  for (int k = 0; k < 6; ++k) all.push_back({"tool 0", std::nullopt, "back"});
  all.push_back({"tool 0", std::nullopt, "end"});
  Check(all, Run("vttest 24x80.80", all));
}

// ---------------------------------------------------------------- answers

// The questions a program asks the terminal before it draws, answered at once through the
// pseudo-terminal: a program that asks them in raw mode shows each answer (ESC and BEL spelt
// out), or "none" where it waited in vain.
class RunScreenAnswers : public RunScreen {
 protected:
  void SetUp() override {
    test::ScratchTest::SetUp();
    if (!Have("python3")) GTEST_SKIP() << "python3 is not installed";
  }
};

TEST_F(RunScreenAnswers, TheTerminalsQuestionsAreAnswered) {
  std::ofstream(dir_ / "ask.py") << R"(import os, select, sys, termios, tty
fd = sys.stdin.fileno()
saved = termios.tcgetattr(fd)
tty.setraw(fd)
answers = []
for ask, end in [(b"\x1b[>q", b"\x1b\\"), (b"\x1bP$qm\x1b\\", b"\x1b\\"),
                 (b"\x1b[3;20r\x1bP$qr\x1b\\", b"\x1b\\"), (b"\x1b]10;?\x1b\\", b"\x1b\\"),
                 (b"\x1b]11;?\x07", b"\x07"), (b"\x1b]4;1;?\x07", b"\x07"), (b"\x1b[18t", b"t"),
                 (b"\x1b[>c", b"c")]:
    os.write(1, ask)
    got = b""
    while not got.endswith(end) and select.select([fd], [], [], 5)[0]:
        got += os.read(fd, 100)
    answers.append(got.decode().replace("\x1b", "<ESC>").replace("\x07", "<BEL>") or "none")
termios.tcsetattr(fd, termios.TCSADRAIN, saved)
os.write(1, b"\x1b[r\x1b[2J\x1b[H")
print("\n".join(answers))
input()
)";
  const Grid answers{{1, "<ESC>P>|cipherdesk(100)<ESC>\\"},
                     {2, "<ESC>P1$r0m<ESC>\\"},
                     {3, "<ESC>P1$r3;20r<ESC>\\"},
                     {4, "<ESC>]10;rgb:aaaa/aaaa/aaaa<ESC>\\"},
                     {5, "<ESC>]11;rgb:0000/0000/0000<BEL>"},
                     {6, "<ESC>]4;1;rgb:aaaa/0000/0000<BEL>"},
                     {7, "<ESC>[8;25;80t"},
                     {8, "<ESC>[>0;100;0c"}};
  const std::vector<Step> steps = {{"toolwait 300", answers, "answers"},
                                   {"tool", std::nullopt, "end"}};
  Check(steps, Run("python3 " + (dir_ / "ask.py").string(), steps));
}

// ---------------------------------------------------------------- beside tmux

// A cell of a tmux pane as capture-pane -e describes it: its character and its rendition.
struct PaneCell {
  char32_t ch = U' ';
  int fg = -1, bg = -1;  // -1 the default, 0-255 an index, 256 + 0xRRGGBB a direct colour
  bool bold = false, dim = false, underline = false, blink = false, italic = false, strike = false,
       reverse = false, concealed = false;
  // A character of two columns: 1 in its left cell, 2 in its right one (whose ch is 0, with the
  // character in `wide`).
  int half = 0;
  char32_t wide = 0;
  // Whether the capture says what is there: tmux leaves out a row's trailing blanks, and their
  // colour with them.
  bool known = true;
};
using PaneCells = std::vector<std::vector<PaneCell>>;  // 25 rows of 80

// Reads capture-pane -e output: text with SGR sequences, the rendition carried on across rows.
PaneCells ParsePane(const std::vector<std::string>& rows) {
  std::setlocale(LC_CTYPE, "C.UTF-8");
  PaneCell unknown;
  unknown.known = false;
  PaneCells cells(25, std::vector<PaneCell>(80, unknown));
  PaneCell pen;
  // tmux writes the DEC special graphics between SO and SI.
  bool graphics = false;
  const std::u32string kGraphics =
      U"\u00A0\u25C6\u2592\u2409\u240C\u240D\u240A\u00B0\u00B1\u2424\u240B\u2518\u2510"
      U"\u250C\u2514\u253C\u23BA\u23BB\u2500\u23BC\u23BD\u251C\u2524\u2534\u252C\u2502"
      U"\u2264\u2265\u03C0\u2260\u00A3\u00B7";
  for (size_t r = 0; r < rows.size() && r < 25; ++r) {
    const std::u32string row = DecodeUtf8(rows[r]);
    size_t col = 0;
    for (size_t i = 0; i < row.size(); ++i) {
      if (row[i] == 0x1B && i + 1 < row.size() && row[i + 1] == U'[') {
        size_t end = i + 2;
        while (end < row.size() && row[end] != U'm') ++end;
        std::vector<int> p;
        std::string num;
        for (size_t k = i + 2; k <= end; ++k) {
          if (k < end && row[k] >= U'0' && row[k] <= U'9') {
            num += char(row[k]);
          } else {
            p.push_back(num.empty() ? 0 : std::stoi(num));
            num.clear();
          }
        }
        for (size_t k = 0; k < p.size(); ++k) {
          const int v = p[k];
          auto colour = [&](int& into) {
            if (k + 2 < p.size() && p[k + 1] == 5) {
              into = p[k + 2];
              k += 2;
            } else if (k + 4 < p.size() && p[k + 1] == 2) {
              into = 256 + (p[k + 2] << 16 | p[k + 3] << 8 | p[k + 4]);
              k += 4;
            }
          };
          if (v == 0)
            pen = PaneCell{};
          else if (v == 1)
            pen.bold = true;
          else if (v == 2)
            pen.dim = true;
          else if (v == 3)
            pen.italic = true;
          else if (v == 4)
            pen.underline = true;
          else if (v == 5)
            pen.blink = true;
          else if (v == 7)
            pen.reverse = true;
          else if (v == 8)
            pen.concealed = true;
          else if (v == 9)
            pen.strike = true;
          else if (v == 22)
            pen.bold = pen.dim = false;
          else if (v == 23)
            pen.italic = false;
          else if (v == 24)
            pen.underline = false;
          else if (v == 25)
            pen.blink = false;
          else if (v == 27)
            pen.reverse = false;
          else if (v == 28)
            pen.concealed = false;
          else if (v == 29)
            pen.strike = false;
          else if (v >= 30 && v <= 37)
            pen.fg = v - 30;
          else if (v == 38)
            colour(pen.fg);
          else if (v == 39)
            pen.fg = -1;
          else if (v >= 40 && v <= 47)
            pen.bg = v - 40;
          else if (v == 48)
            colour(pen.bg);
          else if (v == 49)
            pen.bg = -1;
          else if (v >= 90 && v <= 97)
            pen.fg = v - 90 + 8;
          else if (v >= 100 && v <= 107)
            pen.bg = v - 100 + 8;
        }
        i = end;
        continue;
      }
      if (row[i] == 0x0E || row[i] == 0x0F) {
        graphics = row[i] == 0x0E;
        continue;
      }
      if (col >= 80) continue;
      // A combining mark joins the letter before it, as the font has the two.
      if (::wcwidth(wchar_t(row[i])) == 0 && col > 0) {
        PaneCell& letter = cells[r][col - 1];
        if (letter.half != 2)
          if (const char32_t joined = font::Compose(letter.ch, row[i])) letter.ch = joined;
        continue;
      }
      PaneCell c = pen;
      c.ch = graphics && row[i] >= 0x5F && row[i] <= 0x7E ? kGraphics[row[i] - 0x5F] : row[i];
      cells[r][col++] = c;
      if (::wcwidth(wchar_t(row[i])) == 2 && col < 80) {
        cells[r][col - 1].half = 1;
        PaneCell right = pen;
        right.ch = 0;
        right.half = 2;
        right.wide = c.ch;
        cells[r][col++] = right;
      }
    }
  }
  return cells;
}

// The pane's rows as text, the graphics as the characters they stand for.
std::vector<std::string> PaneText(const PaneCells& cells) {
  std::vector<std::string> rows;
  for (const auto& row : cells) {
    std::u32string r;
    for (const PaneCell& c : row)
      if (c.ch != 0) r += c.known && !c.concealed ? c.ch : U' ';
    rows.push_back(EncodeUtf8(r));
  }
  return rows;
}

// A colour of the pane as the nearest of the PC's 16, as the run screen maps it.
int PcAttribute(int colour) {
  constexpr int kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  if (colour < 16) return kAnsiPc[colour & 7] | (colour & 8);
  const uint32_t rgb = colour >= 256 ? uint32_t(colour - 256) : Xterm256Rgb(colour);
  return NearestColour(rgb, 0, 15, [](int a) { return EgaToRgb(kStandardPalette[a]); });
}

// The 8 x 14 pixels the run screen must show for a pane's cell, text drawn in `defaultFg`.
std::vector<uint32_t> CellPixels(const PaneCell& c, int defaultFg) {
  int fg = c.fg < 0 ? defaultFg : PcAttribute(c.fg);
  if (c.bold && c.fg < 8) fg |= 8;  // bold is the bright form of the default and the eight
  if (c.dim) fg = fg == 7 ? 8 : fg > 8 ? fg & 7 : fg;  // dim the non-bright one
  int bg = c.bg < 0 ? 0 : PcAttribute(c.bg);
  if (c.reverse) std::swap(fg, bg);
  std::vector<uint32_t> px(size_t(kCellW) * kCellH, EgaToRgb(kStandardPalette[bg]));
  if ((c.ch == 0 && c.half != 2) || c.concealed) return px;  // concealed: blanks in its ground
  const uint8_t attrs = uint8_t((c.underline ? kUnderline : 0) | (c.blink ? kBlink : 0) |
                                (c.italic ? kItalic : 0) | (c.strike ? kStrike : 0));
  unsigned char glyph[kCellH];
  if (c.half) {
    std::memcpy(glyph, font::WideHalf(c.half == 2 ? c.wide : c.ch, c.half == 2), kCellH);
    AddRenditions(attrs, glyph);
  } else {
    CellGlyph(c.ch, attrs, glyph);
  }
  for (int y = 0; y < kCellH; ++y)
    for (int x = 0; x < kCellW; ++x)
      if (glyph[y] & (0x80 >> x)) px[size_t(y * kCellW + x)] = EgaToRgb(kStandardPalette[fg]);
  return px;
}

// The cells of the picture that differ from the pane's, as "row,col" (1-based), but the cell
// of the pane's cursor (where the typing mark is drawn over it).
std::vector<std::string> DifferentCells(const test::Image& shot, const PaneCells& pane,
                                        int cursorRow, int cursorCol) {
  std::vector<std::string> differ;
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c) {
      if (r == cursorRow && c == cursorCol) continue;
      const PaneCell& cell = pane[size_t(r - 1)][size_t(c - 1)];
      std::vector<uint32_t> want = CellPixels(cell, 7);
      // A cell the capture leaves out is blank, in one colour.
      if (!cell.known) want.assign(want.size(), shot.At((c - 1) * kCellW, (r - 1) * kCellH));
      bool same = true;
      for (int y = 0; y < kCellH && same; ++y)
        for (int x = 0; x < kCellW && same; ++x)
          same =
              shot.At((c - 1) * kCellW + x, (r - 1) * kCellH + y) == want[size_t(y * kCellW + x)];
      if (!same) differ.push_back(std::to_string(r) + "," + std::to_string(c));
    }
  return differ;
}

// A tmux server of its own with one pane of the run screen's size (80 x 25).
class TmuxPane {
 public:
  explicit TmuxPane(const fs::path& dir) : socket_("cd-vterm-" + std::to_string(getpid())) {
    dir_ = dir;
  }
  ~TmuxPane() { Tmux("kill-server"); }
  bool Start(const std::string& command) {
    return Tmux("new-session -d -x 80 -y 25 -c " + dir_.string() + " '" + command + "'") == 0;
  }
  // A script's tool event as tmux types it.
  void Type(const std::string& event) {
    const std::string what = event.substr(event.find(' ') + 1);
    if (event.starts_with("toolkey ") && what.size() > 1)
      Tmux("send-keys " + (what == "Esc" ? std::string("Escape") : what));
    else
      Tmux("send-keys -l -- '" + what + "'");
    if (event.starts_with("tool ")) Tmux("send-keys Enter");
  }
  // The pane's cells, renditions included.
  PaneCells Cells() { return ParsePane(Capture(true)); }
  // The pane's cursor: "x,y,shown".
  std::string Cursor() {
    const fs::path out = dir_ / "cursor.txt";
    Tmux("display -p '#{cursor_x},#{cursor_y},#{cursor_flag}' > " + out.string());
    std::string c = test::ReadFile(out);
    while (!c.empty() && c.back() == '\n') c.pop_back();
    return c;
  }
  // The pane's rows, once they have stayed the same for 300 ms (at most 10 s).
  std::vector<std::string> Settled() {
    std::vector<std::string> last;
    auto since = std::chrono::steady_clock::now();
    const auto deadline = since + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::vector<std::string> now = Capture();
      if (now != last) {
        last = std::move(now);
        since = std::chrono::steady_clock::now();
      } else if (std::chrono::steady_clock::now() - since >= std::chrono::milliseconds(300)) {
        break;
      }
    }
    return last;
  }

 private:
  int Tmux(const std::string& args) {
    return test::RunCommand({"sh", "-c", "tmux -L " + socket_ + " " + args});
  }
  std::vector<std::string> Capture(bool codes = false) {
    const fs::path out = dir_ / "pane.txt";
    Tmux(std::string("capture-pane -p ") + (codes ? "-e " : "") + "> " + out.string());
    return test::Rows(out);
  }
  std::string socket_;
  fs::path dir_;
};

// A program's screens on the run screen and in tmux, first as it starts, then after each of
// `events` (tool events of the script) but the last, which ends the program.
struct Beside {
  const char* program;  // what must be installed
  std::string command;
  std::vector<std::string> events;
  std::string firstShows;  // text the first screen holds, so that no comparison is of blanks
  std::set<size_t> unjudged = {};  // screens that change by themselves (a clock), not compared
};

class NextToTmux : public RunScreen {
 protected:
  void SetUp() override { test::ScratchTest::SetUp(); }
  // The program on the terminal display in `pane`, with `comspec` as its command processor
  // (started as "COMSPEC /C LINE": a script that ignores its arguments), which the detach
  // form's command line "x" runs.
  bool RunOnTerminalDisplay(TmuxPane& pane, const fs::path& comspec) {
    fs::permissions(comspec, fs::perms::owner_all);
    std::ofstream(dir_ / "go.sh") << "export CIPHERDESK_DISPLAY=terminal TERM=xterm-256color "
                                     "LANG=C.UTF-8 COMSPEC="
                                  << comspec.string() << "\nexec " << CIPHERDESK_BINARY << " -M\n";
    if (!pane.Start("sh go.sh") || !WaitFor(pane, "Decryption")) return false;
    pane.Type("toolkey d");
    if (!WaitFor(pane, "Detach signature certificate")) return false;
    pane.Type("toolkey 2");
    pane.Settled();
    pane.Type("tool x");
    return true;
  }
  // The command's last line read, then the form and the program left.
  static void EndOnTerminalDisplay(TmuxPane& pane) {
    pane.Type("tool ");
    pane.Settled();
    pane.Type("toolkey x");
    pane.Type("toolkey x");
  }
  static bool WaitFor(TmuxPane& pane, const std::string& text) {
    for (int k = 0; k < 100; ++k)
      for (const std::string& r : pane.Settled())
        if (r.find(text) != std::string::npos) return true;
    return false;
  }
  void Compare(const Beside& c) {
    if (!Have(c.program) || !Have("tmux")) GTEST_SKIP() << c.program << " or tmux missing";
    std::vector<Step> steps{{"toolwait 200", std::nullopt, "start"}};
    for (const std::string& e : c.events) steps.push_back({e, std::nullopt, e});
    const auto ours = Run(c.command, steps, true);
    TmuxPane pane(dir_);
    // The pane's program is told what the run screen tells its commands.
    ASSERT_TRUE(pane.Start("env TERM=xterm-256color COLORFGBG=\"7;0\" " + c.command));
    int same = 0;
    for (size_t i = 0; i + 1 < steps.size(); ++i) {
      if (i > 0) pane.Type(c.events[i - 1]);
      pane.Settled();
      if (c.unjudged.contains(i)) continue;
      const PaneCells cells = pane.Cells();
      const std::vector<std::string> theirs = PaneText(cells);
      ASSERT_GE(ours[i].size(), 24u);
      if (i == 0) {
        std::string all;
        for (const std::string& r : ours[i]) all += r + "\n";
        EXPECT_NE(all.find(c.firstShows), std::string::npos) << all;
      }
      for (size_t row = 0; row < 25; ++row)
        EXPECT_EQ(Drawn(row < ours[i].size() ? ours[i][row] : ""),
                  Drawn(row < theirs.size() ? theirs[row] : ""))
            << c.command << ", screen " << i << ", row " << row + 1;
      // Cell by cell, colours and renditions included: each cell's picture is the one the
      // pane's cell calls for.
      const std::string cursor = pane.Cursor();
      const int x = std::atoi(cursor.c_str()), y = std::atoi(cursor.c_str() + cursor.find(',') + 1);
      const test::Image shot = test::ReadPng((dir_ / ("s" + std::to_string(i) + ".png")).string());
      ASSERT_EQ(shot.w, kWidth);
      const std::vector<std::string> differ = DifferentCells(shot, cells, y + 1, x + 1);
      std::string listed;
      for (size_t k = 0; k < differ.size() && k < 12; ++k) listed += " " + differ[k];
      EXPECT_TRUE(differ.empty()) << c.command << ", screen " << i << ": " << differ.size()
                                  << " cells differ:" << listed;
      same += differ.empty();
    }
    std::printf("%s: %d of %zu screens the same cell by cell\n", c.command.c_str(), same,
                steps.size() - 1 - c.unjudged.size());
  }
};

// Text of 60 numbered lines, for the pager and the editor.
void WriteLines(const fs::path& p) {
  std::ofstream f(p);
  for (int n = 1; n <= 60; ++n) f << "line " << n << " of the file\n";
}

TEST_F(NextToTmux, LessPagesAsInTmux) {
  WriteLines(dir_ / "lines.txt");
  // The first page, the next, the end, the start again.
  Compare({"less",
           "env LESS= less lines.txt",
           {"toolkey f", "toolkey G", "toolkey g", "toolkey q"},
           "line 24 of the file"});
}

TEST_F(NextToTmux, VimShowsAndMovesAsInTmux) {
  WriteLines(dir_ / "lines.txt");
  // Without settings or a viminfo file, so that both see the same editor.
  const std::string vim = Have("vim.tiny") ? "vim.tiny" : "vim";
  Compare({vim.c_str(),
           vim + " -u NONE -i NONE -N -n lines.txt",
           {"toolkey G", "toolkey k", "toolkey d", "toolkey d", "tool :q!"},
           "\"lines.txt\" 60L"});
}

TEST_F(NextToTmux, DialogBoxAsInTmux) {
  // The box's lines come as DEC special graphics and show as the same box.
  Compare({"dialog",
           "dialog --msgbox \"Hello from the run screen\" 7 40",
           {"toolkey Enter"},
           "Hello from the run screen"});
}

// The state the console keeps for the command, in one screen: concealed text; a cursor saved
// under origin mode (DECSC and SCOSC), which brings the mode back with it, so that row 2 counts
// from the region's top (row 6); the old alternate screens, whose text is gone once they are
// left; and repeats, where one after another repeats nothing.
TEST_F(NextToTmux, ConcealedTextSavedOriginAndOldAlternateScreensAsInTmux) {
  std::ofstream(dir_ / "modes.sh")
      << "printf '\\033[2J\\033[Hshown \\033[8mhidden\\033[28m back \\033[8;44mX\\033[m'\n"
         "printf '\\033[5;20r\\033[?6h\\0337\\033[?6l\\0338\\033[2;1Hrow 6\\033[r\\033[?6l'\n"
         "printf '\\033[5;20r\\033[?6h\\033[s\\033[?6l\\033[u\\033[3;1Hrow 7\\033[r\\033[?6l'\n"
         "printf '\\033[12;1Hmain\\033[?47h\\033[13;1Hon the old alternate\\033[?47l'\n"
         "printf '\\033[14;1H\\033[?1047hgone\\033[?1047l kept'\n"
         "printf '\\033[16;1H+\\033[0b\\033[10b|+\\033[b\\033[b|'\n"
         "read a\n";
  Compare({"sh", "sh modes.sh", {"tool x"}, "row 6"});
}

// vttest's screens of the old alternate screens (47 and 1047): filled with E's, then the main
// screen again.
TEST_F(NextToTmux, VttestOldAlternateScreensAsInTmux) {
  Compare({"vttest",
           "vttest 24x80.80",
           {"tool 11", "tool 8", "tool 7", "tool 3", "toolkey Enter", "toolkey Enter",
            "toolkey Enter", "tool 4", "toolkey Enter", "toolkey Enter", "toolkey Enter", "tool 0",
            "tool 0", "tool 0", "tool 0"},
           "VT100 test program"});
}

// Letters with combining marks, wide characters (CJK, kana, Hangul, an emoji), the characters
// drawn as their nearest equivalents and the double lines, written by a command. (A mark the
// font has no letter with is not drawn, where tmux keeps it: that one is not compared.)
const char kCharacters[] =
    "e\xcc\x81t\xc3\xa9 E\xcc\x80 u\xcc\x88n\xcc\x83\n"
    "\xe6\xbc\xa2\xe5\xad\x97 \xe3\x81\x8b\xe3\x81\xaa \xed\x95\x9c\xea\xb8\x80 "
    "\xf0\x9f\x98\x80 x\n"
    "\xe2\x80\xa6 \xe2\x9c\x93 \xe2\x98\x85\n"
    "\xe2\x95\x94\xe2\x95\x90\xe2\x95\xa4\xe2\x95\x97\n"
    "\xe2\x95\xa0\xe2\x95\x90\xe2\x95\xac\xe2\x95\xa3\n"
    "\xe2\x95\x9a\xe2\x95\x90\xe2\x95\xa7\xe2\x95\x9d\n";

TEST_F(NextToTmux, CharactersAsInTmux) {
  std::ofstream(dir_ / "characters.txt") << kCharacters;
  Compare({"cat", "sh -c \"cat characters.txt; read a\"", {"toolkey Enter"}, "\u6F22\u5B57"});
}

// The terminal display, in a tmux pane, passes each character to the terminal as the window
// draws it: wide ones as themselves (the terminal's font has them, whether ours does or not),
// letters with their marks joined, the double lines, the equivalents.
TEST_F(NextToTmux, TheTerminalDisplayPassesTheCharactersOn) {
  if (!Have("tmux")) GTEST_SKIP() << "tmux missing";
  std::ofstream(dir_ / "characters.txt") << kCharacters;
  std::ofstream(dir_ / "show.sh") << "#!/bin/sh\ncat " << (dir_ / "characters.txt").string()
                                  << "; read a\n";
  TmuxPane pane(dir_);
  ASSERT_TRUE(RunOnTerminalDisplay(pane, dir_ / "show.sh"));
  auto shown = [&] {
    std::string all;
    for (const std::string& r : pane.Settled()) all += r + "\n";
    return all;
  };
  ASSERT_TRUE(WaitFor(pane, "\u2554")) << shown();
  const std::string screen = shown();
  for (const char* text :
       {"\u00E9t\u00E9 \u00C8 \u00FC\u00F1", "\u6F22\u5B57 \u304B\u306A \uD55C\uAE00 \U0001F600 x",
        ". \u221A *", "\u2554\u2550\u2564\u2557", "\u2560\u2550\u256C\u2563",
        "\u255A\u2550\u2567\u255D"})
    EXPECT_NE(screen.find(text), std::string::npos) << text << " missing from\n" << screen;
  EndOnTerminalDisplay(pane);
}

TEST_F(NextToTmux, RenditionsAsInTmux) {
  // Each rendition alone, on a colour and in reverse: the same cells as the pane's, drawn in
  // the forms the run screen gives them (an underline scan line, a bar, a slant, the
  // non-bright colour; blinking text in its shown half, as the headless display never hides
  // it).
  const char* lines[] = {"\\033[4munderline\\033[24m [OPTION] plain",
                         "\\033[5mblink\\033[25m plain",
                         "\\033[3mitalic\\033[23m plain",
                         "\\033[9mstrike\\033[29m plain",
                         "\\033[1;4mbold underline\\033[0m \\033[7;4mreverse underline\\033[0m",
                         "\\033[44;33;4;9munder and through on blue\\033[0m",
                         "\\033[4m   \\033[0m<- underlined blanks, \\033[9m   \\033[0m<- struck",
                         "\\033[31;3;5mred italic blink\\033[0m end",
                         "\\033[2mdim\\033[22m \\033[1;2mbold dim\\033[22m \\033[2;93mdim "
                         "yellow\\033[0m \\033[2;7mdim reverse\\033[0m"};
  std::ofstream f(dir_ / "renditions.sh");
  f << "#!/bin/sh\nprintf '\\033[2J\\033[H";
  for (const char* l : lines) f << l << "\\n";
  f << "'\nread a\n";
  f.close();
  Compare({"sh", "sh renditions.sh", {"tool"}, "underline [OPTION] plain"});
}

TEST_F(NextToTmux, VttestScreenFeaturesAsInTmux) {
  // Menu 2 beside tmux, cell by cell: wrapping, tab stops, scrolling, the renditions (bold,
  // underlined, blinking, reversed and their mixes) and the saved cursor's flavours. Left
  // out, where tmux is not the measure: the second width's screens (tmux does not act on
  // DECCOLM), the light ones (nor on DECSCNM, which the run screen shows as xterm does) and
  // origin mode in the bottom rows (which tmux puts at the top; the vttest test above judges
  // it by vttest's own words).
  std::vector<std::string> events = {"tool 2"};
  for (int k = 0; k < 15; ++k) events.push_back("toolkey Enter");
  events.push_back("tool 0");
  Compare({"vttest", "vttest 24x80.80", events, "VT100 test program", {3, 4, 6, 11, 14}});
}

TEST_F(NextToTmux, ManPageAsInTmux) {
  // Its headings in bold, its [OPTION] and FILE underlined.
  Compare({"man",
           "env MANPAGER=less PAGER=less LESS= MANWIDTH=80 man ls",
           {"toolkey Space", "toolkey q"},
           "[OPTION]"});
}

TEST_F(NextToTmux, VimVisualSelectionIsReadable) {
  WriteLines(dir_ / "lines.txt");
  // The full vim (vim.tiny shows a selection in reverse video whatever the ground).
  Compare({"vim.basic",
           "vim.basic -u NONE -i NONE -N -n lines.txt",
           {"toolkey V", "toolkey j", "toolkey Esc", "tool :q!"},
           "\"lines.txt\" 60L"});
  // The two selected rows ("ine" of each, away from the cursor's cell): their text in a
  // colour other than their ground, which is not the screen's. (Told nothing, vim takes the
  // ground for light and selects with a light grey ground under the light grey text.)
  const test::Image shot = test::ReadPng((dir_ / "s2.png").string());
  ASSERT_EQ(shot.w, kWidth);
  for (int row = 1; row <= 2; ++row) {
    std::set<uint32_t> seen;
    for (int y = (row - 1) * kCellH; y < row * kCellH; ++y)
      for (int x = kCellW; x < 4 * kCellW; ++x) seen.insert(shot.At(x, y));
    EXPECT_EQ(seen.size(), 2u) << "row " << row;
    EXPECT_FALSE(seen.contains(EgaToRgb(kStandardPalette[0]))) << "row " << row;
  }
}

TEST_F(NextToTmux, MidnightCommanderAsInTmux) {
  // Two panels of a folder of its own, a move down, the menu bar opened and closed, and out.
  // Each run gets a fresh home: what one leaves there (its history) would show in the next.
  // The panels show ".." with its time, and the test's own folder changes as the runs write
  // their pictures and homes there: the folder listed lies in one that nothing touches after,
  // so that both runs show the same minute.
  const fs::path panels = dir_ / "panels";
  fs::create_directories(panels / "mc");
  for (const char* name : {"alpha.txt", "beta.txt", "gamma"})
    std::ofstream(panels / "mc" / name) << name << "\n";
  fs::last_write_time(panels, fs::last_write_time(panels / "mc"));
  const std::string folder = (panels / "mc").string();
  Compare({"mc",
           "env HOME=$(mktemp -d -p " + dir_.string() + ") mc -u " + folder + " " + folder,
           {"toolkey Down", "toolkey F9", "toolkey F10", "toolkey F10"},
           "alpha.txt"});
}

TEST_F(NextToTmux, HtopHelpAsInTmux) {
  // Its meters and processes change by themselves; its help screen does not.
  Compare({"htop",
           "env HOME=" + dir_.string() + " htop",
           {"toolkey F1", "toolkey q", "toolkey q"},
           "PID",
           {0, 2}});
}

// ---------------------------------------------------------------- the command's cursor

// Where the picture shows the typing mark: the cells whose two underline rows (11 and 12 of
// the 14) are lit all across while the row above them is not.
std::vector<std::pair<int, int>> MarkedCells(const test::Image& img, uint32_t ground) {
  std::vector<std::pair<int, int>> cells;
  for (int row = 1; row <= kRows; ++row)
    for (int col = 1; col <= kCols; ++col) {
      const int x0 = (col - 1) * kCellW, y0 = (row - 1) * kCellH;
      bool line = true, above = false;
      for (int x = x0; x < x0 + kCellW; ++x) {
        line = line && img.At(x, y0 + 11) != ground && img.At(x, y0 + 12) != ground;
        above = above || img.At(x, y0 + 10) != ground;
      }
      if (line && !above) cells.emplace_back(row, col);
    }
  return cells;
}

TEST_F(NextToTmux, TheCommandsCursorIsShownWhereAndWhileItSaysSo) {
  // A command that puts its cursor at row 5, column 11, then hides it (DECTCEM), then shows it
  // at row 9, column 3; then hides it between saving and restoring the cursor, shows it at row
  // 4, column 4, and hides it on the alternate screen; each step waits for a line of input. A
  // restore of the cursor, or leaving the alternate screen, does not show it again.
  std::ofstream(dir_ / "cursor.sh") << "#!/bin/sh\nprintf '\\033[2J\\033[5;10Hx'; read a\n"
                                       "printf '\\033[?25l'; read a\n"
                                       "printf '\\033[?25h\\033[9;3H'; read a\n"
                                       "printf '\\0337\\033[?25l\\0338'; read a\n"
                                       "printf '\\033[?25h\\033[4;4H'; read a\n"
                                       "printf '\\033[?1049h\\033[?25l\\033[?1049l'; read a\n";
  const std::vector<Step> steps = {{"toolwait 100", std::nullopt, "placed"},
                                   {"tool", std::nullopt, "hidden"},
                                   {"tool", std::nullopt, "shown again"},
                                   {"tool", std::nullopt, "hidden across a restore"},
                                   {"tool", std::nullopt, "shown at 4,4"},
                                   {"tool", std::nullopt, "hidden on the alternate screen"},
                                   {"tool", std::nullopt, "end"}};
  Run("sh " + (dir_ / "cursor.sh").string(), steps, true);
  const std::vector<std::vector<std::pair<int, int>>> want = {{{5, 11}}, {},       {{9, 3}},
                                                              {},        {{4, 4}}, {}};
  for (size_t i = 0; i < want.size(); ++i) {
    const test::Image shot = test::ReadPng((dir_ / ("s" + std::to_string(i) + ".png")).string());
    ASSERT_EQ(shot.w, kWidth) << steps[i].what;
    EXPECT_EQ(MarkedCells(shot, shot.At(0, 0)), want[i]) << steps[i].what;
  }

  // The terminal display puts the terminal's own cursor there, and hides it likewise.
  if (!Have("tmux")) GTEST_SKIP() << "tmux missing";
  TmuxPane pane(dir_);
  ASSERT_TRUE(RunOnTerminalDisplay(pane, dir_ / "cursor.sh"));
  const struct {
    const char* then;
    std::string cursor;  // tmux's x,y (from 0) and whether it is shown; or "0", hidden
  } terminal[] = {{nullptr, "10,4,1"}, {"tool", "0"},     {"tool", "2,8,1"},
                  {"tool", "0"},       {"tool", "3,3,1"}, {"tool", "0"}};
  for (const auto& t : terminal) {
    if (t.then) pane.Type("tool ");
    pane.Settled();
    std::string shown;
    for (const std::string& r : pane.Settled()) shown += r + "\n";
    // A hidden cursor's place does not matter (the typed line's end moved it meanwhile).
    const std::string cursor = pane.Cursor();
    EXPECT_EQ(t.cursor.size() == 1 ? cursor.substr(cursor.size() - 1) : cursor, t.cursor)
        << (t.then ? t.then : "placed") << "\n"
        << shown;
  }
  EndOnTerminalDisplay(pane);
}

}  // namespace
}  // namespace cd
