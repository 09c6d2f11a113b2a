#pragma once
// The terminal a command writes to: an 80 x 25 emulator (libvterm) whose cells are drawn onto
// the machine's screen as they change, in the 16 PC attributes.
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "command/console_filter.h"
#include "machine/screen.h"

struct VTerm;
struct VTermScreen;

namespace cd {

class Console {
 public:
  // Text without colours of its own is drawn in `defaultFg` on attribute 0. The terminal has
  // `rows` rows, the screen's first ones.
  Console(Screen& screen, int defaultFg, int rows = kRows);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Where the terminal's replies (to status queries) and the encoded keys go.
  void SetOutput(std::function<void(std::string_view)> out) { out_ = std::move(out); }
  void SetBell(std::function<void()> bell) { bell_ = std::move(bell); }

  // Takes over the text already on the screen, so that it scrolls with the command's output,
  // and puts the terminal's cursor at the screen's text cursor. Draws nothing.
  void Adopt();

  // Bytes written by the command.
  void Push(std::string_view bytes);
  // The same in two steps: Feed takes bytes without drawing, Flush draws what they changed. A
  // command pouring out output is drawn once per batch, not once per read; and the bytes of a
  // batch reach the emulator together (up to a bound), so that lines scrolling off within it
  // cost nothing.
  void Feed(std::string_view bytes);
  void Flush();

  // A key as PollKey reports it (one character, or "\0" + scan code), sent the way a
  // terminal sends it: Enter as CR, Backspace as DEL, cursor and function keys as the escape
  // sequences of the terminal's current modes. Keys without a terminal meaning are dropped.
  void Key(std::string_view key);
  // Pasted text, line ends as CR, of which at most about `limit` bytes go. Where the command
  // asked for bracketed paste, it comes between the paste's markers, and a closing marker
  // inside it is left out, so the paste cannot end early. Otherwise each character goes as Key
  // would send it.
  void Paste(std::string_view text, size_t limit);
  // The pointer over cell (row, col), 1-based, with the machine's button status (1 left, 2
  // right, 4 middle), `wheel` notches turned; reported to the command only as its mouse mode
  // asks, in the encoding it chose.
  void Mouse(int row, int col, int buttons, int wheel, unsigned mods);
  // Told each time the command changes its mouse mode: 0 off, 1 clicks, 2 drags, 3 all moves.
  void SetMouseMode(std::function<void(int)> changed) { mouseChanged_ = std::move(changed); }
  int MouseMode() const { return mouseMode_; }

  // The terminal gets `rows` rows (at most kRows).
  void Resize(int rows);

  // The terminal's cursor, 1-based.
  int CursorRow() const;
  int CursorCol() const;
  // The cursor as the screen shows it (as of the last Push or Flush): its cell, and whether
  // the command has it shown (DECTCEM).
  struct Cursor {
    bool visible = true;
    int row = 1, col = 1;
  };
  Cursor ShownCursor() const { return shownCursor_; }

  // Colour mapping, for the tests: an xterm colour index (0-255) or an RGB colour to the
  // nearest of the 16 PC attributes.
  static int IndexToAttribute(int index);
  static int RgbToAttribute(int r, int g, int b);

 private:
  // A cell as drawn on the screen: its character (0 for an erased cell) and attributes, and
  // for a character of two columns which of its halves.
  static constexpr char32_t kUnknownCell = 0xFFFFFFFF;  // never a character the emulator has
  enum Half : uint8_t { kWhole, kLeft, kRight };
  struct Drawn {
    char32_t ch = 0;
    uint8_t fg = 0, bg = 0;
    uint8_t attrs = 0;  // CellAttr bits
    Half half = kWhole;
    bool operator==(const Drawn&) const = default;
  };
  Drawn Wanted(int row, int col) const;
  void MarkRows(int start, int end);
  // Records the emulator's cells as drawn, without drawing them.
  void TakeAsDrawn();
  void Write(std::string_view bytes);
  void WriteToLibrary(std::string_view safe);
  void Input(std::string_view piece, bool endsInText);
  void Report(const ConsoleFilter::Query& q);
  std::string Rendition() const;  // the pen's attributes, as DECRQSS reports them
  void Send(std::string_view bytes) {
    if (capture_)
      capture_->append(bytes);
    else if (out_)
      out_(bytes);
  }

  Screen& screen_;
  int defaultFg_;
  int rows_;
  std::unique_ptr<ConsoleFilter> filter_;  // what the library is given of the bytes
  Cursor shownCursor_;
  std::string fed_;     // bytes fed since the emulator last took any
  std::string parked_;  // the glyph the cursor waits on at a row's end, to wrap (see Input)
  void TakeFed();
  VTerm* vt_ = nullptr;
  VTermScreen* vts_ = nullptr;
  std::array<Drawn, kRows * kCols> drawn_{};  // what the screen shows of the terminal
  std::array<bool, kRows> dirty_{};           // rows that may differ from it
  bool anyDirty_ = false;
  std::function<void(std::string_view)> out_;
  std::function<void()> bell_;
  std::string* capture_ = nullptr;  // where the library's output goes instead, when set
  int mouseMode_ = 0;
  int mouseButtons_ = 0;  // the machine's button status as last reported
  std::function<void(int)> mouseChanged_;

  friend struct ConsoleCallbacks;
};

}  // namespace cd
