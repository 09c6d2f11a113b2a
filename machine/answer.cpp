#include "machine/answer.h"

#include <algorithm>

#include "machine/keyboard.h"

namespace cd {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The edits of the keys without a character, by scan code; the Ctrl keys are every line
// editor's (ControlEdit).
struct KeyEdit {
  int scan;
  Edit edit;
};
constexpr KeyEdit kKeyEdits[] = {
    {keys::kLeft, Edit::Left},         {keys::kRight, Edit::Right},
    {keys::kHome, Edit::Home},         {keys::kEnd, Edit::End},
    {keys::kDel, Edit::Delete},        {keys::kIns, Edit::ToggleOverwrite},
    {keys::kCtrlLeft, Edit::WordLeft}, {keys::kCtrlRight, Edit::WordRight},
    {keys::kUp, Edit::Earlier},        {keys::kDown, Edit::Later},
};

// Makes the edit that key `k` stands for; false when it stands for none (or Up and Down have
// nothing more to show).
bool EditKey(LineEditor& ed, Recall& recall, const std::string& k) {
  if (k.size() == 2 && k[0] == '\0') {
    for (const KeyEdit& e : kKeyEdits)
      if (e.scan == (unsigned char)k[1]) return Apply(ed, recall, e.edit);
    return false;
  }
  const std::optional<Edit> e = k.size() == 1 ? ControlEdit((unsigned char)k[0]) : std::nullopt;
  return e && Apply(ed, recall, *e);
}

// The character key `k` types into an answer: one character, not a control (Tab is typed).
std::optional<char32_t> TypedCharacter(const std::string& k) {
  std::u32string ch = DecodeUtf8(k);
  if (ch.size() != 1 || k[0] == '\0' || (ch[0] < 32 && ch[0] != '\t')) return std::nullopt;
  return ch[0];
}

}  // namespace

ParsedAnswer ParseAnswer(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i < line.size() && line[i] == '"') {
    size_t close = line.find('"', i + 1);
    if (close == std::string_view::npos) return {true, std::string(line.substr(i + 1))};
    for (size_t k = close + 1; k < line.size(); ++k)
      if (!IsBlank(line[k])) return {false, {}};
    return {true, std::string(line.substr(i + 1, close - i - 1))};
  }
  size_t comma = line.find(',', i);
  if (comma != std::string_view::npos) return {false, {}};
  std::string_view a = line.substr(i);
  while (!a.empty() && (a.back() == ' ' || a.back() == '\t')) a.remove_suffix(1);
  return {true, std::string(a)};
}

std::pair<int, int> AnswerReader::Cell(size_t i) const {
  // The cursor before the first character may stand in column 81: the character then goes to
  // the start of the next row, as PrintText puts it.
  const int at = (row_ - 1) * kCols + (col_ - 1) + int(i);
  return {at / kCols + 1, at % kCols + 1};
}

void AnswerReader::Show(const LineEditor& ed, bool markAtEnd) {
  const std::u32string& line = ed.Line();
  screen_.SetCursor(row_, col_);
  for (char32_t ch : line) {
    // A wrap from row 24 scrolls the text area, and the answer's start with it.
    if (screen_.Col() > kCols && screen_.Row() >= kTextAreaRows) --row_;
    screen_.PutChar(ch);
  }
  for (size_t i = line.size(); i < shown_; ++i) {
    auto [row, col] = Cell(i);
    if (row >= 1 && row <= kTextAreaRows) screen_.ClearCell(row, col, 0);
  }
  shown_ = line.size();
  const size_t mark = markAtEnd ? line.size() : ed.Mark();
  if (mark < line.size()) {
    auto [row, col] = Cell(mark);
    screen_.SetCursor(row, col);
  }  // else the cursor stands where the last character left it
}

std::optional<std::string> AnswerReader::Read(std::string_view prompt, bool questionMark,
                                              bool escLeaves, const AnswerHelp& help) {
  std::vector<std::u32string>& history = history_[size_t(help.kind)];
  kind_ = help.kind;
  for (;;) {
    screen_.PrintUtf8(prompt, false);
    if (questionMark) screen_.PrintUtf8("? ", false);
    LineEditor ed(kMaxAnswer);
    if (!Type(ed, history, escLeaves, help)) {
      answering_ = false;
      screen_.LineEnd();
      return std::nullopt;
    }
    Show(ed, true);
    answering_ = false;
    screen_.LineEnd();
    Remember(history, ed.Line());
    ParsedAnswer parsed = ParseAnswer(EncodeUtf8(ed.Line()));
    if (parsed.ok) return parsed.answer;
    screen_.LineEnd();
    screen_.PrintUtf8("Redo from start", true);
  }
}

bool AnswerReader::Type(LineEditor& ed, const std::vector<std::u32string>& history, bool escLeaves,
                        const AnswerHelp& help) {
  row_ = screen_.Row();
  col_ = screen_.Col();
  shown_ = 0;
  Recall recall(history);
  bool lastWasTab = false;
  answering_ = true;
  for (;;) {
    std::string k = host_.AnswerKey();
    HideCandidates();
    const bool tab = k == "\t" && help.complete;
    const bool again = lastWasTab;
    lastWasTab = tab;
    if (k == "\r" || k == "\n") return true;
    if (k == "\x03") {
      answering_ = false;
      host_.Break();
    }
    if (k == "\x1b") {  // Esc drops the whole line typed so far
      if (ed.Line().empty() && escLeaves) return false;
      ed.SetLine({});
    } else if (tab) {
      Complete(ed, help, again);
    } else if (!EditKey(ed, recall, k)) {
      const std::optional<char32_t> ch = TypedCharacter(k);
      if (!ch) continue;
      if (!ed.Type(*ch)) {
        host_.Bell();
        continue;
      }
    }
    Show(ed);
  }
}

void AnswerReader::Complete(LineEditor& ed, const AnswerHelp& help, bool again) {
  const std::u32string& line = ed.Line();
  size_t from = 0;
  while (from < ed.Mark() && (line[from] == U' ' || line[from] == U'\t')) ++from;
  const bool quoted = from < ed.Mark() && line[from] == U'"';
  if (quoted) ++from;
  const std::u32string typed = line.substr(from, ed.Mark() - from);
  const Completion c = help.complete(EncodeUtf8(typed));
  if (c.candidates.empty()) {
    host_.Bell();
    return;
  }
  const std::u32string common = CommonStart(c.candidates, c.ignoreCase);
  // One candidate replaces what was typed even when it does not start with it (another case,
  // or a key's ID in place of its user id).
  if (common.size() > typed.size() || (c.candidates.size() == 1 && common != typed)) {
    // A comma, or a blank at either end, is read as typed only after a double quotation mark:
    // without one the answer would be refused or trimmed and name something else.
    std::u32string text = common;
    if (!quoted && (text.find(U',') != std::u32string::npos || text.front() == U' ' ||
                    text.front() == U'\t' || text.back() == U' ' || text.back() == U'\t'))
      text.insert(text.begin(), U'"');
    if (!ed.ReplaceBeforeMark(from, text)) host_.Bell();
    return;
  }
  if (c.candidates.size() == 1) return;  // already complete
  if (again)
    ShowCandidates(c);
  else
    host_.Bell();
}

void AnswerReader::ShowCandidates(const Completion& c) {
  // A raised panel over the rows below the answer, or above it when there is no room, holding
  // the candidates in columns; the screen under it comes back with the next key.
  std::vector<std::u32string> shown;
  size_t widest = 1;
  for (size_t i = 0; i < c.candidates.size(); ++i) {
    const std::string_view cand = i < c.shown.size() ? c.shown[i] : c.candidates[i];
    shown.push_back(DecodeUtf8(cand.substr(std::min(c.shownFrom, cand.size()))));
    widest = std::max(widest, shown.back().size());
  }
  constexpr int kFirstCol = 3, kLastCol = 78;  // inside the panel's 3-D edges
  const int width = kLastCol - kFirstCol + 1;
  const int colWidth = int(std::min<size_t>(widest + 2, size_t(width)));
  const int perRow = std::max(1, (width + 2) / colWidth);
  const int lastAnswerRow = Cell(shown_ ? shown_ - 1 : 0).first;
  const int firstAnswerRow = std::max(1, Cell(0).first);
  const int below = kTextAreaRows - lastAnswerRow, above = firstAnswerRow - 1;
  const int room = std::max(below, above) - 2;  // a row of edge above and below the names
  if (room < 1) {
    host_.Bell();
    return;
  }
  const int needed = int((shown.size() + size_t(perRow) - 1) / size_t(perRow));
  const int rows = std::min(needed, room);
  const size_t fits = size_t(rows) * size_t(perRow);
  const bool cut = fits < shown.size();
  const int top = below >= above ? lastAnswerRow + 1 : firstAnswerRow - rows - 2;

  underList_ = screen_;
  // Raised as the buttons are: highlight, shadow, face and the two 45-degree joins.
  const int x1 = 4, x2 = kWidth - 5, y1 = (top - 1) * kCellH + 7,
            y2 = (top + rows + 1) * kCellH - 8;
  screen_.FillBox(x1, y1, x2, y2, 15);
  screen_.FillBox(x1 + 5, y1 + 5, x2, y2, 8);
  screen_.FillBox(x1 + 5, y1 + 5, x2 - 5, y2 - 5, 7);
  for (int k = 0; k <= 5; ++k) {
    screen_.Line(x1 + k, y2, x1 + 5, y2 - 5 + k, 8);
    screen_.Line(x2 - 5 + k, y1 + 5, x2, y1 + k, 8);
  }
  for (size_t i = 0; i < shown.size() && i < fits; ++i) {
    std::u32string name = shown[i];
    if (cut && i + 1 == fits)
      name = DecodeUtf8("... " + std::to_string(shown.size() - fits + 1) + " more");
    if (int(name.size()) > colWidth - 1) name.resize(size_t(colWidth - 1));
    const int row = top + 1 + int(i) / perRow, col = kFirstCol + int(i) % perRow * colWidth;
    for (size_t k = 0; k < name.size() && col + int(k) <= kLastCol; ++k)
      screen_.DrawCell(row, col + int(k), name[k], screen_.Foreground(), 0);
  }
  screen_.SetCursor(underList_->Row(), underList_->Col());
}

void AnswerReader::HideCandidates() {
  if (!underList_) return;
  screen_.Restore(*underList_);
  underList_.reset();
}

}  // namespace cd
