#include "machine/answer.h"

#include <algorithm>

#include "machine/chooser.h"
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

// A comma, or a blank at either end, is read as typed only after a double quotation mark:
// without one the answer would be refused or trimmed and name something else.
std::u32string Carried(std::u32string text, bool quoted) {
  if (!quoted && !text.empty() &&
      (text.find(U',') != std::u32string::npos || text.front() == U' ' || text.front() == U'\t' ||
       text.back() == U' ' || text.back() == U'\t'))
    text.insert(text.begin(), U'"');
  return text;
}

// The last part of a file name typed (after its last "/").
std::u32string_view LastPart(std::u32string_view typed) {
  const size_t slash = typed.rfind(U'/');
  return slash == std::u32string_view::npos ? typed : typed.substr(slash + 1);
}

// The folder above the one `typed` names (its part up to the last "/"): "" for "a/", "../" for
// "", "a/../../" for "a/../"; "/" stays.
std::u32string Parent(std::u32string_view typed) {
  std::u32string folder(typed.substr(0, typed.size() - LastPart(typed).size()));
  if (folder.empty() || folder == U"./") return U"../";
  if (folder == U"/") return folder;
  const std::u32string_view last =
      LastPart(std::u32string_view(folder).substr(0, folder.size() - 1));
  if (last == U".." || last.empty()) return folder + U"../";
  return folder.substr(0, folder.size() - last.size() - 1);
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

void AnswerReader::ForgetUnder(const std::string& folder) {
  if (folder.empty()) return;
  const std::u32string prefix = DecodeUtf8(folder + "/");
  for (std::vector<std::u32string>& history : history_)
    std::erase_if(history, [&](const std::u32string& line) { return line.starts_with(prefix); });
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
    if (!ed.ReplaceBeforeMark(from, Carried(common, quoted))) host_.Bell();
    return;
  }
  if (c.candidates.size() == 1) return;  // already complete
  if (again)
    Choose(ed, help, from, quoted, c);
  else
    host_.Bell();
}

// ---------------------------------------------------------------- the chooser

struct AnswerReader::Choosing {
  LineEditor& ed;  // the answer as it was when the chooser opened
  const AnswerHelp& help;
  size_t from;  // where the text the candidates replace starts
  bool quoted;
  bool files;  // the candidates are file names: folders open, ".." goes up
  std::u32string typed;
  Completion c;
  Chooser list;
  size_t up = 0;  // 1 when the first row is ".."
  long lastPress = -1;
  int64_t lastPressAt = 0;
};

void AnswerReader::Abandon() {
  if (underChooser_) screen_.Restore(*underChooser_);
  answering_ = false;
}

void AnswerReader::Pointer(int row, int col, int buttons, int wheel, int64_t nowMs) {
  if (!choosing_) return;
  if (wheel) {
    pointer_.push_back({row, col, wheel, nowMs});
    return;
  }
  const bool press = (buttons & 1) && !(buttons_ & 1);
  buttons_ = buttons;
  if (press) pointer_.push_back({row, col, 0, nowMs});
}

void AnswerReader::Choose(LineEditor& ed, const AnswerHelp& help, size_t from, bool quoted,
                          Completion c) {
  const Screen under = screen_;
  const int row = row_;
  const size_t shown = shown_;
  Choosing ch{ed, help, from, quoted, kind_ == AnswerKind::FileName || kind_ == AnswerKind::Keyring,
              {}, {},   {}};
  Fill(ch, ed.Line().substr(from, ed.Mark() - from), std::move(c));
  pointer_.clear();
  choosing_ = true;
  underChooser_ = &under;
  struct Closing {
    AnswerReader& a;
    ~Closing() {
      a.choosing_ = false;
      a.underChooser_ = nullptr;
      a.pointer_.clear();
    }
  } closing{*this};
  // The screen under the list comes back after each key, so that nothing the list or the text
  // typed in it drew stays behind.
  auto back = [&] {
    screen_.Restore(under);
    row_ = row;
    shown_ = shown;
  };
  for (bool done = false; !done;) {
    if (!ShowChooser(ch)) {
      back();
      host_.Bell();
      return;
    }
    const std::string k = host_.AnswerKey();
    back();
    if (k == "\x03") {  // the stop's message goes where it would without the list
      answering_ = false;
      host_.Break();
    }
    done = k.empty() ? ChooserPointer(ch) : ChooserKey(ch, k);
  }
}

bool AnswerReader::ShowChooser(Choosing& ch) {
  LineEditor shown = ch.ed;
  shown.ReplaceBeforeMark(ch.from, ch.typed);  // Narrow saw that it fits
  Show(shown);
  return ch.list.Draw(screen_, Cell(0).first, Cell(shown_ ? shown_ - 1 : 0).first);
}

bool AnswerReader::Narrow(Choosing& ch, std::u32string typed) {
  LineEditor fits = ch.ed;
  Completion c = ch.help.complete(EncodeUtf8(typed));
  if (!fits.ReplaceBeforeMark(ch.from, typed) ||
      (c.candidates.empty() && !(ch.files && LastPart(typed).empty()))) {
    host_.Bell();
    return false;
  }
  Fill(ch, std::move(typed), std::move(c));
  return true;
}

void AnswerReader::Fill(Choosing& ch, std::u32string typed, Completion c) {
  const bool up = ch.files && LastPart(typed).empty();
  std::vector<ChooserRow> rows;
  rows.reserve(c.candidates.size() + 1);
  if (up) rows.push_back({U"..", {}});
  for (size_t i = 0; i < c.candidates.size(); ++i) {
    const std::string_view name = i < c.shown.size() ? c.shown[i] : c.candidates[i];
    rows.push_back({DecodeUtf8(name.substr(std::min(c.shownFrom, name.size()))),
                    i < c.beside.size() ? DecodeUtf8(c.beside[i]) : std::u32string()});
  }
  ch.list.SetRows(std::move(rows));
  ch.up = up ? 1 : 0;
  ch.typed = std::move(typed);
  ch.c = std::move(c);
  ch.lastPress = -1;
}

bool AnswerReader::ChooserEnter(Choosing& ch, size_t row) {
  if (row < ch.up) {
    Narrow(ch, Parent(ch.typed));
    return false;
  }
  const std::string& name = ch.c.candidates[row - ch.up];
  if (ch.files && name.ends_with('/')) {
    Narrow(ch, DecodeUtf8(name));
    return false;
  }
  if (!ch.ed.ReplaceBeforeMark(ch.from, Carried(DecodeUtf8(name), ch.quoted))) host_.Bell();
  return true;
}

bool AnswerReader::ChooserKey(Choosing& ch, const std::string& k) {
  struct StepKey {
    int scan;
    Chooser::Step step;
  };
  static constexpr StepKey kSteps[] = {
      {keys::kUp, Chooser::Step::Up},       {keys::kDown, Chooser::Step::Down},
      {keys::kPgUp, Chooser::Step::PageUp}, {keys::kPgDn, Chooser::Step::PageDown},
      {keys::kHome, Chooser::Step::First},  {keys::kEnd, Chooser::Step::Last},
  };
  if (k.size() == 2 && k[0] == '\0') {
    for (const StepKey& s : kSteps)
      if (s.scan == (unsigned char)k[1]) ch.list.Move(s.step);
    return false;
  }
  if (k == "\r" || k == "\n")
    return ch.list.Rows().empty() || ChooserEnter(ch, ch.list.Highlighted());
  if (k == "\x1b") return true;  // closed, the answer as it was
  if (k == "\b" || k == "\x7f") {
    if (ch.typed.empty())
      host_.Bell();
    else
      Narrow(ch, ch.typed.substr(0, ch.typed.size() - 1));
    return false;
  }
  const std::optional<char32_t> typed = TypedCharacter(k);
  if (typed && *typed != U'\t') Narrow(ch, ch.typed + *typed);
  return false;
}

bool AnswerReader::ChooserPointer(Choosing& ch) {
  std::vector<PointerEvent> events;
  events.swap(pointer_);
  for (const PointerEvent& e : events) {
    if (e.wheel) {
      ch.list.MoveBy(-3L * e.wheel);  // turned away from the user: up the list
      continue;
    }
    const std::optional<size_t> row = ch.list.At(e.row, e.col);
    if (!row) continue;
    const bool twice =
        long(*row) == ch.lastPress && e.atMs - ch.lastPressAt <= host_.DoubleClickMs();
    ch.list.Highlight(*row);
    ch.lastPress = long(*row);
    ch.lastPressAt = e.atMs;
    const bool folder = *row < ch.up || (ch.files && ch.c.candidates[*row - ch.up].ends_with('/'));
    // One click takes a name; a folder opens with a second.
    if (!folder || twice) {
      if (ChooserEnter(ch, *row)) return true;
      ch.lastPress = -1;
    }
  }
  return false;
}

}  // namespace cd
