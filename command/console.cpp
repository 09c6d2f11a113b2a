#include "command/console.h"

#include <vterm.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <utility>

#include "machine/colours.h"
#include "machine/font.h"
#include "machine/keyboard.h"

namespace cd {
namespace {

// ANSI colour order (red, green, yellow, blue, ...) differs from the PC's (blue, green, cyan,
// red, ...); the permutation is its own inverse.
constexpr int kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

int ColourToAttribute(const VTermColor& c) {
  if (VTERM_COLOR_IS_INDEXED(&c)) return Console::IndexToAttribute(c.indexed.idx);
  return Console::RgbToAttribute(c.rgb.red, c.rgb.green, c.rgb.blue);
}

// The library's modifier bits are xterm's, as the table's are.
static_assert(unsigned(VTERM_MOD_SHIFT) == keys::kShift && unsigned(VTERM_MOD_ALT) == keys::kAlt &&
              unsigned(VTERM_MOD_CTRL) == keys::kCtrl);

// The library's name for a key of the table: the function keys by number, the rest by name.
VTermKey LibraryKey(const keys::Key& key) {
  static constexpr std::pair<std::string_view, VTermKey> kNames[] = {
      {"Up", VTERM_KEY_UP},
      {"Down", VTERM_KEY_DOWN},
      {"Left", VTERM_KEY_LEFT},
      {"Right", VTERM_KEY_RIGHT},
      {"Home", VTERM_KEY_HOME},
      {"End", VTERM_KEY_END},
      {"PgUp", VTERM_KEY_PAGEUP},
      {"PgDn", VTERM_KEY_PAGEDOWN},
      {"Ins", VTERM_KEY_INS},
      {"Del", VTERM_KEY_DEL},
      {"Tab", VTERM_KEY_TAB},
      {"Enter", VTERM_KEY_ENTER},
      {"Backspace", VTERM_KEY_BACKSPACE},
      {"Esc", VTERM_KEY_ESCAPE}};
  for (auto& [name, k] : kNames)
    if (key.name == name) return k;
  if (key.name.size() > 1 && key.name[0] == 'F')
    return VTermKey(VTERM_KEY_FUNCTION(std::atoi(std::string(key.name.substr(1)).c_str())));
  return VTERM_KEY_NONE;
}

}  // namespace

struct ConsoleCallbacks {
  // Damage and moves only say which rows to look at again: a flush compares those rows with
  // what was drawn and draws what differs. (The library's own merging of scrolls in opposite
  // directions reports a wrong move, so its moves are not copied onto the screen.)
  static int Damage(VTermRect r, void* user) {
    static_cast<Console*>(user)->MarkRows(r.start_row, r.end_row);
    return 1;
  }
  static int MoveRect(VTermRect dest, VTermRect src, void* user) {
    auto* c = static_cast<Console*>(user);
    c->MarkRows(dest.start_row, dest.end_row);
    c->MarkRows(src.start_row, src.end_row);
    return 1;
  }
  static int TermProp(VTermProp prop, VTermValue* val, void* user) {
    auto* c = static_cast<Console*>(user);
    if (prop == VTERM_PROP_MOUSE && val->number != c->mouseMode_) {
      c->mouseMode_ = val->number;
      if (c->mouseChanged_) c->mouseChanged_(c->mouseMode_);
    }
    return 1;
  }
  static int Bell(void* user) {
    auto* c = static_cast<Console*>(user);
    if (c->bell_) c->bell_();
    return 1;
  }
  static void Output(const char* s, size_t len, void* user) {
    static_cast<Console*>(user)->Send(std::string_view(s, len));
  }
};

namespace {
const VTermScreenCallbacks kScreenCallbacks = {
    ConsoleCallbacks::Damage,    // damage
    ConsoleCallbacks::MoveRect,  // moverect
    nullptr,                     // movecursor
    ConsoleCallbacks::TermProp,  // settermprop: the mouse mode
    ConsoleCallbacks::Bell,      // bell
    nullptr,                     // resize: the size never changes
    nullptr,                     // sb_pushline: no scrollback
    nullptr,                     // sb_popline
};
}  // namespace

int Console::IndexToAttribute(int index) {
  if (index < 0) return 0;
  if (index < 16) return kAnsiPc[index & 7] | (index & 8);
  const uint32_t rgb = Xterm256Rgb(index > 255 ? 255 : index);
  return RgbToAttribute(int(rgb >> 16), int(rgb >> 8 & 255), int(rgb & 255));
}

int Console::RgbToAttribute(int r, int g, int b) {
  return NearestColour(uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b), 0, 15,
                       [](int a) { return EgaToRgb(kStandardPalette[a]); });
}

Console::Console(Screen& screen, int defaultFg, int rows)
    : screen_(screen),
      defaultFg_(defaultFg & 15),
      rows_(std::clamp(rows, 1, kRows)),
      filter_(std::make_unique<ConsoleFilter>()) {
  vt_ = vterm_new(rows_, kCols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, ConsoleCallbacks::Output, this);
  VTermState* state = vterm_obtain_state(vt_);
  vterm_state_set_bold_highbright(state, 1);
  vts_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(vts_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(vts_, 1);
  // Changes are merged until a flush and scrolls are gathered, so a command that pours out
  // lines costs one look at each row per flush.
  vterm_screen_set_damage_merge(vts_, VTERM_DAMAGE_SCROLL);
  // What is on the screen stays until the command writes over it.
  vterm_screen_reset(vts_, 1);
  filter_->SetRows(rows_);
  TakeAsDrawn();
}

Console::~Console() { vterm_free(vt_); }

void Console::Resize(int rows) {
  rows = std::clamp(rows, 1, kRows);
  if (rows == rows_) return;
  TakeFed();  // output that came before the change is read at the old size
  // What the rows the terminal gains show now is not known: they are drawn in full.
  for (int row = rows_; row < rows; ++row)
    for (int col = 0; col < kCols; ++col)
      drawn_[size_t(row * kCols + col)] = Drawn{kUnknownCell, 0, 0};
  rows_ = rows;
  filter_->SetRows(rows_);
  parked_.clear();  // the rows may move under it
  vterm_set_size(vt_, rows_, kCols);
  MarkRows(0, rows_);
  Flush();
}

void Console::Adopt() {
  // Replays the screen's text into the emulator with damage switched off: it is on the screen
  // already, and the graphics around it must not be painted over.
  auto sgrColour = [](int attr, int base) {
    const int ansi = kAnsiPc[attr & 7] | (attr & 8);
    return std::to_string(base) + ";5;" + std::to_string(ansi);
  };
  std::string bytes;
  for (int row = 1; row <= rows_; ++row)
    for (int col = 1; col <= kCols; ++col) {
      const Cell& cell = screen_.CellAt(row, col);
      if (cell.ch < 32 || cell.ch == kRightHalf || (cell.ch == U' ' && cell.bg == 0 && !cell.attrs))
        continue;
      bytes += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H\x1b[0;";
      bytes += cell.fg == defaultFg_ ? std::string("39") : sgrColour(cell.fg, 38);
      bytes += ';';
      bytes += cell.bg == 0 ? std::string("49") : sgrColour(cell.bg, 48);
      for (auto [bit, sgr] :
           {std::pair{kUnderline, ";4"}, {kBlink, ";5"}, {kItalic, ";3"}, {kStrike, ";9"}})
        if (cell.attrs & bit) bytes += sgr;
      bytes += 'm';
      AppendUtf8(bytes, cell.ch);
    }
  const int row = screen_.Row(), col = screen_.Col() > kCols ? kCols : screen_.Col();
  bytes += "\x1b[0m\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
  Write(bytes);
  TakeAsDrawn();
}

void Console::Push(std::string_view bytes) {
  Feed(bytes);
  Flush();
}

void Console::Feed(std::string_view bytes) {
  constexpr size_t kMaxFed = 256 * 1024;
  fed_.append(bytes);
  if (fed_.size() >= kMaxFed) TakeFed();
}

void Console::TakeFed() {
  if (fed_.empty()) return;
  Write(fed_);
  fed_.clear();
}

void Console::Flush() {
  TakeFed();
  vterm_screen_flush_damage(vts_);
  shownCursor_ = {filter_->CursorVisible(), CursorRow(), CursorCol()};
  if (!anyDirty_) return;
  for (int row = 0; row < rows_; ++row) {
    if (!dirty_[size_t(row)]) continue;
    dirty_[size_t(row)] = false;
    for (int col = 0; col < kCols; ++col) {
      const Drawn want = Wanted(row, col);
      Drawn& had = drawn_[size_t(row * kCols + col)];
      if (want == had) continue;
      had = want;
      if (want.ch == 0)
        screen_.ClearCell(row + 1, col + 1, want.bg);
      else if (want.half != kWhole)
        screen_.DrawWideHalf(row + 1, col + 1, want.ch, want.half == kRight, want.fg, want.bg,
                             want.attrs);
      else
        screen_.DrawCell(row + 1, col + 1, want.ch, want.fg, want.bg, want.attrs);
    }
  }
  anyDirty_ = false;
}

void Console::MarkRows(int start, int end) {
  for (int row = std::max(start, 0); row < std::min(end, rows_); ++row) {
    dirty_[size_t(row)] = true;
    anyDirty_ = true;
  }
}

void Console::TakeAsDrawn() {
  vterm_screen_flush_damage(vts_);
  shownCursor_ = {filter_->CursorVisible(), CursorRow(), CursorCol()};
  for (int row = 0; row < rows_; ++row)
    for (int col = 0; col < kCols; ++col) drawn_[size_t(row * kCols + col)] = Wanted(row, col);
  dirty_.fill(false);
  anyDirty_ = false;
}

void Console::Write(std::string_view bytes) {
  std::string safe;
  filter_->Filter(bytes, safe);
  // Each position report is answered where it was asked, once the library has taken what
  // came before it.
  size_t from = 0;
  for (const ConsoleFilter::Query& q : filter_->TakeQueries()) {
    WriteToLibrary(std::string_view(safe).substr(from, q.at - from));
    from = q.at;
    Report(q);
  }
  WriteToLibrary(std::string_view(safe).substr(from));
}

void Console::Report(const ConsoleFilter::Query& q) {
  using Kind = ConsoleFilter::Query::Kind;
  VTermState* state = vterm_obtain_state(vt_);
  switch (q.kind) {
    case Kind::Position: {
      // Under origin mode the position counts from the margins' corner, as DEC terminals and
      // xterm report it.
      VTermPos pos;
      vterm_state_get_cursorpos(state, &pos);
      const int row = std::max(pos.row + 2 - q.top, 1), col = std::max(pos.col + 2 - q.left, 1);
      return Send("\x1b[" + std::string(q.dec ? "?" : "") + std::to_string(row) + ";" +
                  std::to_string(col) + "R");
    }
    case Kind::Rendition:
      return Send("\x1bP1$r" + Rendition() + "m\x1b\\");
    case Kind::Margins:
      return Send("\x1bP1$r" + std::to_string(q.top) + ";" +
                  std::to_string(q.bottom > 0 ? q.bottom : rows_) + "r\x1b\\");
    case Kind::BadSetting:
      return Send("\x1bP0$r\x1b\\");
    case Kind::Version:
      // The version DA2 gives (CSI > 0 ; 100 ; 0 c, the library's answer).
      return Send("\x1bP>|cipherdesk(100)\x1b\\");
    case Kind::SoftReset:
      // As DEC terminals and xterm do it: the renditions off, every G set ASCII, G0 in GL and
      // G1 in GR.
      return WriteToLibrary("\x1b[m\x1b(B\x1b)B\x1b*B\x1b+B\x0f\x1b~");
    case Kind::Size:
      return Send("\x1b[8;" + std::to_string(rows_) + ";" + std::to_string(kCols) + "t");
    case Kind::Colour: {
      // The colour each is drawn in: the screen's palette entry of its attribute.
      const int attr = q.colour == ConsoleFilter::kForeground   ? defaultFg_
                       : q.colour == ConsoleFilter::kBackground ? 0
                                                                : IndexToAttribute(q.colour);
      const uint32_t rgb = screen_.AttributeRgb(attr);
      static constexpr char kHex[] = "0123456789abcdef";
      std::string value = "rgb:";
      for (int shift : {16, 8, 0}) {
        const unsigned v = rgb >> shift & 0xFF;
        // Each channel in four digits, as xterm gives them (0xAA as aaaa).
        for (int k = 0; k < 2; ++k) value += {kHex[v >> 4], kHex[v & 15]};
        if (shift > 0) value += '/';
      }
      const std::string which = q.colour == ConsoleFilter::kForeground ? "10"
                                : q.colour == ConsoleFilter::kBackground
                                    ? "11"
                                    : "4;" + std::to_string(q.colour);
      return Send("\x1b]" + which + ";" + value + (q.bell ? "\a" : "\x1b\\"));
    }
  }
}

std::string Console::Rendition() const {
  // The pen as SGR gives it, from a reset on, as xterm reports it.
  VTermState* state = vterm_obtain_state(vt_);
  auto attr = [state](VTermAttr a) {
    VTermValue v;
    vterm_state_get_penattr(state, a, &v);
    return v;
  };
  std::string sgr = "0";
  auto add = [&sgr](const std::string& p) { sgr += ";" + p; };
  const int font = attr(VTERM_ATTR_FONT).number;
  if (attr(VTERM_ATTR_BOLD).boolean) add("1");
  if (ConsoleFilter::FontDims(font)) add("2");
  if (attr(VTERM_ATTR_ITALIC).boolean) add("3");
  if (const int u = attr(VTERM_ATTR_UNDERLINE).number; u > 0) add(u == 2 ? "21" : "4");
  if (attr(VTERM_ATTR_BLINK).boolean) add("5");
  if (attr(VTERM_ATTR_REVERSE).boolean) add("7");
  if (ConsoleFilter::FontConceals(font)) add("8");
  if (attr(VTERM_ATTR_STRIKE).boolean) add("9");
  auto colour = [&add](const VTermColor& c, int base) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&c) || VTERM_COLOR_IS_DEFAULT_BG(&c)) return;
    if (VTERM_COLOR_IS_RGB(&c))
      return add(std::to_string(base + 8) + ";2;" + std::to_string(c.rgb.red) + ";" +
                 std::to_string(c.rgb.green) + ";" + std::to_string(c.rgb.blue));
    const int i = c.indexed.idx;
    add(i < 8    ? std::to_string(base + i)
        : i < 16 ? std::to_string(base + 60 + i - 8)
                 : std::to_string(base + 8) + ";5;" + std::to_string(i));
  };
  colour(attr(VTERM_ATTR_FOREGROUND).color, 30);
  colour(attr(VTERM_ATTR_BACKGROUND).color, 40);
  return sgr;
}

void Console::WriteToLibrary(std::string_view safe) {
  // Where a write to the library ends:
  // - The library decodes the ASCII that follows a non-ASCII character in the same write as
  //   UTF-8, bypassing the character set in use (the line-drawing one): such ASCII starts a new
  //   write, so that each character is read the same whatever pieces it came in.
  // - Each non-ASCII character is a write of its own, so that a combining mark always comes
  //   apart from its letter, as it does when a command's output is cut between them (see
  //   Input).
  // - The library copies each write's characters onto its stack, four bytes for every byte
  //   (a few megabytes of output in one write overflow it): a write ends at the first place
  //   after kMaxWrite bytes that cuts neither a control sequence nor a character. The filter
  //   hands on only complete ones, so the pieces read as the whole does.
  constexpr size_t kMaxWrite = 4096;
  enum { Text, Escape, Csi } in = Text;
  bool text = false;  // whether the last byte was a printable character's
  size_t from = 0;
  for (size_t i = 0; i < safe.size(); ++i) {
    const unsigned char b = (unsigned char)safe[i];
    if (in == Text && i > from &&
        (b >= 0xC0 || (b < 0x80 && (unsigned char)safe[i - 1] >= 0x80) ||
         (i - from >= kMaxWrite && b < 0x80))) {
      Input(safe.substr(from, i - from), text);
      from = i;
    }
    if (in == Text) {
      in = b == 0x1B ? Escape : Text;
      text = b >= 0x20 && b != 0x7F && b != 0x1B && (b < 0x80 || b >= 0xC0 || text);
      // A C1 control (U+0080 to U+009F, 0xC2 and 0x80-0x9F) is no printable character.
      if (b >= 0x80 && b <= 0x9F && i > 0 && (unsigned char)safe[i - 1] == 0xC2) text = false;
    } else {
      text = false;
      if (in == Escape)
        in = b == '[' ? Csi : b >= 0x30 && b <= 0x7E ? Text : Escape;  // else an intermediate
      else if (b >= 0x40 && b <= 0x7E)
        in = Text;
    }
  }
  if (from < safe.size()) Input(safe.substr(from), text);
}

void Console::Input(std::string_view piece, bool endsInText) {
  // The library joins a combining mark that begins a write to the glyph before it only when
  // the cursor has moved past that glyph; at the end of a row the cursor stays on it (waiting
  // to wrap), and the mark would go to the next row, the cursor with it. So such a glyph is
  // kept (parked_), and when a non-ASCII character follows it is written again with it, from
  // its own cell (BS and CUF put the cursor back on it and cancel the wrap), and the two are
  // read as one write reads them.
  const std::string parked = std::move(parked_);
  parked_.clear();
  std::string again;
  const bool rewrite = !parked.empty() && (unsigned char)piece[0] >= 0xC0;
  if (rewrite) {
    vterm_input_write(vt_, "\b\x1b[C", 4);
    again = parked;
    again.append(piece);
    piece = again;
  }
  if (!endsInText) {
    vterm_input_write(vt_, piece.data(), piece.size());
    return;
  }
  // The last glyph (with the parked one before it) is written on its own, to see whether the
  // cursor moved past it.
  size_t last = piece.size() - 1;
  while (last > 0 && ((unsigned char)piece[last] & 0xC0) == 0x80) --last;
  if (rewrite) last = 0;
  if (last > 0) vterm_input_write(vt_, piece.data(), last);
  VTermState* state = vterm_obtain_state(vt_);
  VTermPos before, after;
  vterm_state_get_cursorpos(state, &before);
  vterm_input_write(vt_, piece.data() + last, piece.size() - last);
  vterm_state_get_cursorpos(state, &after);
  VTermScreenCell cell;
  if (after.row != before.row || after.col != before.col ||
      !vterm_screen_get_cell(vts_, after, &cell) || cell.width < 1 || after.col == 0 ||
      after.col + cell.width < kCols)
    return;
  // Parked when the cell at the row's end holds it: a mark the library joined to a letter
  // leaves the cursor where it was too, on the cell after the letter. Written again, the glyph has
  // either taken the character after it, or (without autowrap) been written over by it.
  const std::string_view glyph = piece.substr(last);
  const std::string_view next = rewrite ? glyph.substr(parked.size()) : std::string_view();
  if (cell.chars[0] == uint32_t(FirstUtf8(glyph).cp))
    parked_ = glyph;
  else if (!next.empty() && cell.chars[0] == uint32_t(FirstUtf8(next).cp))
    parked_ = next;
}

void Console::Key(std::string_view key) {
  if (key.empty()) return;
  TakeFed();  // the keys' encoding follows the modes the output has set
  if (key[0] == '\0') {
    if (key.size() < 2) {  // Ctrl+Space: NUL, as terminals send it
      Send(key);
      return;
    }
    // The key with its modifiers, as the terminal's modes encode it (xterm's forms).
    const keys::Pressed p = keys::FromScan((unsigned char)key[1]);
    if (!p.key) return;
    const VTermKey k = LibraryKey(*p.key);
    if (k != VTERM_KEY_NONE) vterm_keyboard_key(vt_, k, VTermModifier(p.mods));
    return;
  }
  // Every key the library knows is encoded by it, so that the terminal's modes apply (Enter
  // sends CR LF in newline mode); any other character goes as itself (Ctrl+C included).
  if (const keys::Key* k = keys::Find([&](const keys::Key& e) { return e.text == key; })) {
    const VTermKey lk = LibraryKey(*k);
    if (lk != VTERM_KEY_NONE) {
      vterm_keyboard_key(vt_, lk, VTERM_MOD_NONE);
      return;
    }
  }
  for (char32_t ch : DecodeUtf8(key)) vterm_keyboard_unichar(vt_, uint32_t(ch), VTERM_MOD_NONE);
}

void Console::Paste(std::string_view text, size_t limit) {
  TakeFed();  // whether the paste is bracketed follows the modes the output has set
  // The library writes the opening marker only when the command asked for it.
  std::string start;
  capture_ = &start;
  vterm_keyboard_start_paste(vt_);
  capture_ = nullptr;
  if (start.empty()) {
    // Typed, as a terminal without bracketed paste sends it.
    for (size_t i = 0; i < text.size() && i < limit;) {
      const Utf8Char ch = FirstUtf8(text.substr(i));
      std::string k;
      AppendUtf8(k, ch.cp == U'\n' ? U'\r' : ch.cp);
      Key(k);
      i += ch.size;
    }
    return;
  }
  static constexpr std::string_view kEnd = "\x1b[201~";
  std::string body;
  body.reserve(std::min(text.size(), limit));
  for (size_t i = 0; i < text.size() && body.size() < limit;) {
    // A character is whole or left out.
    const Utf8Char ch = FirstUtf8(text.substr(i));
    if (body.size() + ch.size > limit) break;
    if (text[i] == '\n')
      body += '\r';
    else
      body.append(text.substr(i, ch.size));
    i += ch.size;
    // The marker goes as soon as it stands there, also one that taking another out has formed.
    if (body.ends_with(kEnd)) body.resize(body.size() - kEnd.size());
  }
  Send(start);
  Send(body);
  vterm_keyboard_end_paste(vt_);
}

void Console::Mouse(int row, int col, int buttons, int wheel, unsigned mods) {
  // The machine's buttons are the PC driver's bits; the library counts 1 left, 2 middle, 3 right.
  static constexpr std::pair<int, int> kButtons[] = {{1, 1}, {4, 2}, {2, 3}};
  const int before = mouseButtons_;
  mouseButtons_ = buttons;
  if (mouseMode_ == VTERM_PROP_MOUSE_NONE) return;  // the library would report it regardless
  TakeFed();
  const VTermModifier mod = VTermModifier(mods & 7);
  // A press, a release or a turn of the wheel carries its own place, as in xterm: the move to
  // it is not reported apart.
  std::string apart;
  if (((before ^ buttons) & 7) || wheel) capture_ = &apart;
  vterm_mouse_move(vt_, std::clamp(row, 1, rows_) - 1, std::clamp(col, 1, kCols) - 1, mod);
  capture_ = nullptr;
  for (auto [bit, button] : kButtons)
    if ((before ^ buttons) & bit) vterm_mouse_button(vt_, button, buttons & bit, mod);
  // Buttons 4 and 5 are the wheel, up and down; they have no release.
  for (int n = wheel; n != 0; n += n > 0 ? -1 : 1)
    vterm_mouse_button(vt_, n > 0 ? 4 : 5, true, mod);
}

int Console::CursorRow() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.row + 1;
}

int Console::CursorCol() const {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return pos.col + 1;
}

Console::Drawn Console::Wanted(int row, int col) const {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(vts_, VTermPos{row, col}, &cell)) return Drawn{};
  int fg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? defaultFg_ : ColourToAttribute(cell.fg);
  // Bold in the default colour is the bright form of it, as bold of the eight colours is.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && cell.attrs.bold) fg |= 8;
  // Dim, which the filter hands on as an alternative font (FontDims), is the non-bright form of the
  // colour; the light grey's is the dark grey, so that dim default text is seen as such (and the
  // dark grey stays, not black on black).
  if (ConsoleFilter::FontDims(cell.attrs.font)) fg = fg == 7 ? 8 : fg > 8 ? fg & 7 : fg;
  int bg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : ColourToAttribute(cell.bg);
  if (cell.attrs.reverse) std::swap(fg, bg);
  char32_t ch = cell.chars[0];
  // All ones is the right half of a double-width character: drawn as the half of the character
  // before it, in its colours and renditions.
  if (ch == UINT32_MAX && col > 0) {
    Drawn left = Wanted(row, col - 1);
    if (left.half != kLeft) return Drawn{0, 0, uint8_t(bg)};
    left.half = kRight;
    return left;
  }
  // 0 is an erased cell. Concealed text is blanks in its background, on every display.
  if (ch == 0 || ch == UINT32_MAX || ConsoleFilter::FontConceals(cell.attrs.font))
    return Drawn{0, 0, uint8_t(bg)};
  // The combining marks that follow a letter are joined to it where the font has the letter
  // with them (e and U+0301 as U+00E9); a mark it cannot join is not drawn.
  for (int i = 1; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i)
    if (const char32_t joined = font::Compose(ch, cell.chars[i])) ch = joined;
  const uint8_t attrs =
      uint8_t((cell.attrs.underline ? kUnderline : 0) | (cell.attrs.blink ? kBlink : 0) |
              (cell.attrs.italic ? kItalic : 0) | (cell.attrs.strike ? kStrike : 0));
  return Drawn{ch, uint8_t(fg), uint8_t(bg), attrs, cell.width == 2 ? kLeft : kWhole};
}

}  // namespace cd
