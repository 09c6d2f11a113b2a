#include "console.h"

#include <vterm.h>

#include <algorithm>
#include <climits>

namespace cd {
namespace {

// ANSI colour order (red, green, yellow, blue, ...) differs from the PC's (blue, green, cyan,
// red, ...); the permutation is its own inverse.
constexpr int kAnsiPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// RGB of an xterm colour index from 16 to 255: the 6 x 6 x 6 cube, then 24 greys.
void XtermRgb(int index, int& r, int& g, int& b) {
  if (index >= 232) {
    r = g = b = 8 + 10 * (index - 232);
    return;
  }
  static constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
  const int i = index - 16;
  r = kLevel[i / 36];
  g = kLevel[(i / 6) % 6];
  b = kLevel[i % 6];
}

int ColourToAttribute(const VTermColor& c) {
  if (VTERM_COLOR_IS_INDEXED(&c)) return Console::IndexToAttribute(c.indexed.idx);
  return Console::RgbToAttribute(c.rgb.red, c.rgb.green, c.rgb.blue);
}

VTermKey ScanToKey(int scan, VTermModifier& mod) {
  static constexpr struct {
    int scan;
    VTermKey key;
    VTermModifier mod;
  } kKeys[] = {
      {0x48, VTERM_KEY_UP, VTERM_MOD_NONE},     {0x50, VTERM_KEY_DOWN, VTERM_MOD_NONE},
      {0x4B, VTERM_KEY_LEFT, VTERM_MOD_NONE},   {0x4D, VTERM_KEY_RIGHT, VTERM_MOD_NONE},
      {0x47, VTERM_KEY_HOME, VTERM_MOD_NONE},   {0x4F, VTERM_KEY_END, VTERM_MOD_NONE},
      {0x49, VTERM_KEY_PAGEUP, VTERM_MOD_NONE}, {0x51, VTERM_KEY_PAGEDOWN, VTERM_MOD_NONE},
      {0x52, VTERM_KEY_INS, VTERM_MOD_NONE},    {0x53, VTERM_KEY_DEL, VTERM_MOD_NONE},
      {0x0F, VTERM_KEY_TAB, VTERM_MOD_SHIFT},   {0x73, VTERM_KEY_LEFT, VTERM_MOD_CTRL},
      {0x74, VTERM_KEY_RIGHT, VTERM_MOD_CTRL},  {0x77, VTERM_KEY_HOME, VTERM_MOD_CTRL},
      {0x75, VTERM_KEY_END, VTERM_MOD_CTRL},
  };
  mod = VTERM_MOD_NONE;
  for (auto& k : kKeys)
    if (k.scan == scan) {
      mod = k.mod;
      return k.key;
    }
  if (scan == 0x85 || scan == 0x86) return VTermKey(VTERM_KEY_FUNCTION(scan - 0x85 + 11));
  // F1-F10 plain, then with Shift, Ctrl and Alt.
  static constexpr struct {
    int first;
    VTermModifier mod;
  } kFunctionRows[] = {{0x3B, VTERM_MOD_NONE},
                       {0x54, VTERM_MOD_SHIFT},
                       {0x5E, VTERM_MOD_CTRL},
                       {0x68, VTERM_MOD_ALT}};
  for (auto& row : kFunctionRows)
    if (scan >= row.first && scan < row.first + 10) {
      mod = row.mod;
      return VTermKey(VTERM_KEY_FUNCTION(scan - row.first + 1));
    }
  return VTERM_KEY_NONE;
}

}  // namespace

// Shields the emulator library from input it mishandles. The release we build against (0.1.x)
// overruns its parameter array on a control sequence of more than 16 parameters, loops for ever
// on REP (CSI n b, repeat the last character) when the last character had no width (or there
// was none yet), and turns a UTF-8 character split between two writes into two replacements.
// This follows only as much of the byte stream as those three cases need: it does not
// interpret sequences, it passes them on, trimmed or held back.
struct Console::Guard {
  static constexpr int kMaxSeparators = 15;  // 16 parameters
  static constexpr size_t kMaxHeld = 4096;

  enum class State { Ground, Escape, Csi, String, StringEscape };
  State state = State::Ground;
  std::string held;  // the control sequence being read, or an unfinished character
  int separators = 0;
  bool plain = true;        // no private marker or intermediate byte in the sequence
  bool widthKnown = false;  // the last character written was printable ASCII (width 1)

  void Filter(std::string_view in, std::string& out) {
    if (state == State::Ground && !held.empty()) {
      std::string carried = std::move(held);
      held.clear();
      carried.append(in);
      return Run(carried, out);
    }
    Run(in, out);
  }

 private:
  void Run(std::string_view in, std::string& out) {
    for (size_t i = 0; i < in.size(); ++i) {
      const unsigned char c = (unsigned char)in[i];
      switch (state) {
        case State::Ground:
          if (c == 0x1b) {
            held = "\x1b";  // held until it is known whether a CSI follows
            state = State::Escape;
          } else if (c >= 0x80) {
            // Hold back a character whose bytes have not all arrived yet.
            const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (need > 1 && i + need > in.size() && Unfinished(in.substr(i))) {
              held.assign(in.substr(i));
              return;
            }
            widthKnown = false;
            out += char(c);
          } else {
            if (c >= 0x20 && c < 0x7f) widthKnown = true;
            out += char(c);
          }
          break;
        case State::Escape:
          if (c == '[') {
            held += char(c);  // the whole sequence is held until its final byte
            separators = 0;
            plain = true;
            state = State::Csi;
            break;
          }
          out += held;
          held.clear();
          out += char(c);
          if (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') {
            state = State::String;
          } else if (c == 0x1b) {
            held = "\x1b";
          } else if (c == 0x18 || c == 0x1a || (c >= 0x30 && c < 0x7f)) {
            state = State::Ground;
          }  // an intermediate byte, a control, DEL or a byte above 0x7f keeps the escape open
             // in the library too, so a "[" after it still starts a control sequence
          break;
        case State::Csi:
          if (c == 0x1b || c == 0x18 || c == 0x1a) {  // the sequence is abandoned
            out += held;
            held.clear();
            if (c == 0x1b) {
              held = "\x1b";
              state = State::Escape;
            } else {
              out += char(c);
              state = State::Ground;
            }
          } else if (c >= 0x40 && c <= 0x7e) {
            held += char(c);
            const bool rep = c == 'b' && plain;
            if (!rep || widthKnown) out += held;
            held.clear();
            state = State::Ground;
          } else if (c == ';' || c == ':') {
            if (++separators <= kMaxSeparators) held += char(c);
          } else {
            if (c >= 0x20 && !(c >= '0' && c <= '9')) plain = false;
            if (held.size() < kMaxHeld) held += char(c);
          }
          break;
        case State::String:
          if (c == 0x1b) {
            held = "\x1b";
            state = State::StringEscape;
            break;
          }
          out += char(c);
          if (c == 0x07 || c == 0x18 || c == 0x1a) state = State::Ground;
          break;
        case State::StringEscape:
          if (c == '\\') {
            out += held;
            held.clear();
            out += char(c);
            state = State::Ground;
          } else {
            // Not a string terminator: the ESC starts a new sequence.
            state = State::Escape;
            --i;
          }
          break;
      }
    }
  }

  // Whether `tail` (starting at a lead byte) is the start of a well-formed character, worth
  // waiting for; anything else goes on as it is and shows as a replacement.
  static bool Unfinished(std::string_view tail) {
    for (size_t k = 1; k < tail.size(); ++k)
      if (((unsigned char)tail[k] & 0xC0) != 0x80) return false;
    return (unsigned char)tail[0] >= 0xC2 && (unsigned char)tail[0] <= 0xF4;
  }
};

struct ConsoleCallbacks {
  static int Damage(VTermRect r, void* user) {
    auto* c = static_cast<Console*>(user);
    if (!c->drawing_) return 1;
    for (int row = r.start_row; row < r.end_row; ++row)
      for (int col = r.start_col; col < r.end_col; ++col) c->DrawCell(row, col);
    return 1;
  }
  // A scroll arrives as one move of the whole block, however many lines it was: the pixels and
  // cells are moved, not drawn again.
  static int MoveRect(VTermRect dest, VTermRect src, void* user) {
    auto* c = static_cast<Console*>(user);
    if (!c->drawing_) return 1;
    c->screen_.MoveBlock(dest.start_row + 1, dest.start_col + 1, src.start_row + 1,
                         src.start_col + 1, src.end_row - src.start_row,
                         src.end_col - src.start_col);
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
    ConsoleCallbacks::Damage,  // damage
    ConsoleCallbacks::MoveRect,  // moverect
    nullptr,                   // movecursor
    nullptr,                   // settermprop
    ConsoleCallbacks::Bell,    // bell
    nullptr,                   // resize: the size never changes
    nullptr,                   // sb_pushline: no scrollback
    nullptr,                   // sb_popline
};
}  // namespace

int Console::IndexToAttribute(int index) {
  if (index < 0) return 0;
  if (index < 16) return kAnsiPc[index & 7] | (index & 8);
  int r, g, b;
  XtermRgb(index > 255 ? 255 : index, r, g, b);
  return RgbToAttribute(r, g, b);
}

int Console::RgbToAttribute(int r, int g, int b) {
  int best = 0;
  long bestDistance = LONG_MAX;
  for (int a = 0; a < 16; ++a) {
    const uint32_t rgb = EgaToRgb(kStandardPalette[a]);
    const long dr = long(rgb >> 16) - r, dg = long((rgb >> 8) & 0xFF) - g,
               db = long(rgb & 0xFF) - b;
    const long d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = a;
    }
  }
  return best;
}

Console::Console(Screen& screen, int defaultFg, int rows)
    : screen_(screen),
      defaultFg_(defaultFg & 15),
      rows_(std::clamp(rows, 1, kRows)),
      guard_(std::make_unique<Guard>()) {
  vt_ = vterm_new(rows_, kCols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, ConsoleCallbacks::Output, this);
  VTermState* state = vterm_obtain_state(vt_);
  vterm_state_set_bold_highbright(state, 1);
  vts_ = vterm_obtain_screen(vt_);
  vterm_screen_set_callbacks(vts_, &kScreenCallbacks, this);
  vterm_screen_enable_altscreen(vts_, 1);
  // Changes are merged until a flush and scrolls are gathered into one move, so a command that
  // pours out lines costs a block move and one drawing of each changed cell per flush.
  vterm_screen_set_damage_merge(vts_, VTERM_DAMAGE_SCROLL);
  // The reset damages the whole screen; what is on the screen stays until the command writes.
  drawing_ = false;
  vterm_screen_reset(vts_, 1);
  vterm_screen_flush_damage(vts_);
  drawing_ = true;
}

Console::~Console() { vterm_free(vt_); }

void Console::Resize(int rows) {
  rows = std::clamp(rows, 1, kRows);
  if (rows == rows_) return;
  rows_ = rows;
  vterm_set_size(vt_, rows_, kCols);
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
      if (cell.ch < 32 || (cell.ch == U' ' && cell.bg == 0)) continue;
      bytes += "\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H\x1b[0;";
      bytes += cell.fg == defaultFg_ ? std::string("39") : sgrColour(cell.fg, 38);
      bytes += ';';
      bytes += cell.bg == 0 ? std::string("49") : sgrColour(cell.bg, 48);
      bytes += 'm';
      AppendUtf8(bytes, cell.ch);
    }
  const int row = screen_.Row(), col = screen_.Col() > kCols ? kCols : screen_.Col();
  bytes += "\x1b[0m\x1b[" + std::to_string(row) + ";" + std::to_string(col) + "H";
  drawing_ = false;
  Write(bytes);
  Flush();
  drawing_ = true;
}

void Console::Push(std::string_view bytes) {
  Feed(bytes);
  Flush();
}

void Console::Feed(std::string_view bytes) { Write(bytes); }

void Console::Flush() { vterm_screen_flush_damage(vts_); }

void Console::Write(std::string_view bytes) {
  std::string safe;
  guard_->Filter(bytes, safe);
  if (!safe.empty()) vterm_input_write(vt_, safe.data(), safe.size());
}

void Console::Key(std::string_view key) {
  if (key.empty()) return;
  if (key[0] == '\0') {
    if (key.size() < 2) return;
    VTermModifier mod;
    const VTermKey k = ScanToKey((unsigned char)key[1], mod);
    if (k != VTERM_KEY_NONE) vterm_keyboard_key(vt_, k, mod);
    return;
  }
  if (key == "\r") return Send("\r");
  if (key == "\b") return Send("\x7f");
  Send(key);  // every other character (Ctrl+C included) as its own bytes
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

void Console::DrawCell(int row, int col) {
  VTermScreenCell cell;
  if (!vterm_screen_get_cell(vts_, VTermPos{row, col}, &cell)) return;
  int fg = VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) ? defaultFg_ : ColourToAttribute(cell.fg);
  // Bold in the default colour is the bright form of it, as bold of the eight colours is.
  if (VTERM_COLOR_IS_DEFAULT_FG(&cell.fg) && cell.attrs.bold) fg |= 8;
  int bg = VTERM_COLOR_IS_DEFAULT_BG(&cell.bg) ? 0 : ColourToAttribute(cell.bg);
  if (cell.attrs.reverse) std::swap(fg, bg);
  const uint32_t ch = cell.chars[0];
  // 0 is an erased cell; all ones is the right half of a double-width character.
  if (ch == 0 || ch == UINT32_MAX)
    screen_.ClearCell(row + 1, col + 1, bg);
  else
    screen_.DrawCell(row + 1, col + 1, char32_t(ch), fg, bg);
}

}  // namespace cd
