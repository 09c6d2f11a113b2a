#pragma once
// What stands between a command's bytes and the emulator library: a parser of its own, the
// state machine of DEC terminals, that reads whatever arrives and hands on only complete,
// well-formed text and control sequences within bounds the library is known to take.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/utf8.h"

namespace cd {

class ConsoleFilter {
 public:
  // At most this many parameters of a control sequence are kept, the rest dropped; each value
  // is capped.
  static constexpr int kMaxParams = 16;
  static constexpr int kMaxValue = 9999;
  // A control sequence or escape with more intermediate bytes than this is ignored.
  static constexpr int kMaxIntermediates = 2;
  // A repeat (REP) writes at most one screenful.
  static constexpr int kScreenRows = 25;
  static constexpr int kMaxRepeat = 80 * kScreenRows;
  // And all repeats together write no more than they have saved up: each byte read adds
  // kRepeatPerByte characters to a reserve of at most kRepeatReserve, and a repeat takes what it
  // writes from there. So what the library is given stays within a few times what was read,
  // however the repeats are spread; and since the reserve follows the bytes, not the calls, the
  // pieces the output arrives in change nothing. Programs that draw with REP (curses does, for
  // runs within a row) spend far less than they read.
  static constexpr int kRepeatPerByte = 4;
  static constexpr int kRepeatReserve = 4 * kMaxRepeat;

  // Appends to `out` the safe form of `in`. A character or sequence cut short at the end of
  // `in` is finished by the next call.
  void Filter(std::string_view in, std::string& out);

  // Lines of plain text that would scroll off the screen before the end of the same call are
  // left out (on by default): a command pouring out lines costs the emulator about two screens
  // per call, not one scroll per line. Done only while the scrolling region is known to be the
  // whole screen.
  void SetSkipScrolledOff(bool on) { skipScrolledOff_ = on; }

  // The terminal's rows, for the scrolling region's bounds (kScreenRows until told).
  void SetRows(int rows) { rows_ = std::clamp(rows, 1, kScreenRows); }

  // A question the library cannot answer as this terminal does, or does not answer at all: the
  // cursor position report (CSI 6 n, or DEC's CSI ? 6 n; the library answers it in screen
  // coordinates even under origin mode), the settings DECRQSS asks for (the library would show
  // its own marks, see kConcealedFont), the terminal's name and version (XTVERSION, CSI > q),
  // its size in characters (CSI 18 t) and its colours (OSC 4, 10 and 11 with "?"). The filter
  // leaves it out and says what was asked. `at` is the length `out` had then: the answer is due
  // once the library has taken out[0, at).
  struct Query {
    // SoftReset is no question: DECSTR, after which the console sets back what the library's
    // soft reset leaves as it was.
    enum class Kind : uint8_t {
      Position,
      Rendition,
      Margins,
      BadSetting,
      Version,
      Size,
      Colour,
      SoftReset
    };
    Kind kind = Kind::Position;
    size_t at = 0;
    bool dec = false;       // Position: DEC's form
    int top = 1, left = 1;  // Position: the row and column that count as 1; Margins: the top
    int bottom = 0;         // Margins: the bottom row, 0 for the last
    int colour = 0;         // Colour: a palette index (0-255), kForeground or kBackground
    bool bell = false;      // Colour: the question ended with BEL, and so does the answer
  };
  static constexpr int kForeground = 256, kBackground = 257;
  // The queries of the calls since the last take, in order.
  std::vector<Query> TakeQueries() { return std::exchange(queries_, {}); }

  // The library keeps neither dim (SGR 2) nor concealed (SGR 8) text: the filter keeps the two
  // itself and hands them on as the library's alternative font (SGR 10 + FontOf), which the
  // console draws by them; the fonts a command chooses itself (SGR 10-19) are read as the same
  // pair, so the font the filter sends means what it says when it meets it again.
  static constexpr int FontOf(bool dim, bool concealed) {
    return concealed ? (dim ? 8 : 9) : (dim ? 2 : 0);
  }
  static constexpr bool FontDims(int font) { return font == 2 || font == 8; }
  static constexpr bool FontConceals(int font) { return font == 8 || font == 9; }

  // Whether the command has its cursor shown (DECTCEM), as of the bytes filtered so far. Only
  // DECTCEM and the resets change it; the library also brings back a visibility saved with the
  // cursor (DECRC, leaving the alternate screen), which DEC terminals and xterm do not.
  bool CursorVisible() const { return cursorVisible_; }

  enum class State : uint8_t {
    Ground,
    Escape,
    EscapeIntermediate,
    CsiEntry,
    CsiParam,
    CsiIntermediate,
    CsiIgnore,
    DcsEntry,
    DcsParam,
    DcsIntermediate,
    DcsPassthrough,
    DcsIgnore,
    OscString,
    SosPmApcString,
  };
  State state() const { return state_; }

 private:
  void Decode(unsigned char byte, std::string& out);
  void Step(char32_t cp, std::string& out);
  void Execute(char32_t cp, std::string& out);
  void Param(char32_t cp);
  void DispatchEscape(char32_t final, std::string& out);
  void DispatchCsi(char32_t final, std::string& out);
  void Clear();
  void Plain(std::string_view run, std::string& out);
  void TrackMargins(char32_t final);
  void DecPrivateModes(char32_t final, std::string& out);
  void Renditions(std::string& out);
  void TrackCharsets(char32_t final);
  // A string's end: ST, or BEL for an operating system command (`bell`).
  void EndString(std::string& out, bool bell);
  void OscColours(std::string_view s, size_t at, bool bell);
  // The library saves its pen with the cursor (DECSC, 1048, 1049) and gives it back with it.
  void SaveCursor() {
    saved_ = charsets_;
    savedOrigin_ = origin_;
    savedPen_ = pen_;
  }
  void Restore(std::string& out);
  void ResetModes();

  State state_ = State::Ground;
  Utf8Decoder utf8_;
  // The sequence being read.
  char leader_ = 0;
  int count_ = 0;                         // parameters begun; 0 when there are none
  std::array<int, kMaxParams> values_{};  // -1: empty (the default)
  std::array<char, kMaxParams> seps_{};   // the separator after each parameter
  bool dropping_ = false;                 // past the last parameter kept
  std::array<char, kMaxIntermediates> intermediates_{};
  int intermediateCount_ = 0;  // may exceed the array: the sequence is then ignored
  // The last graphic character, for REP; 0 for none.
  char32_t last_ = 0;
  int repeatReserve_ = kRepeatReserve;
  void SaveForRepeats(size_t bytes) {
    repeatReserve_ = bytes >= size_t(kRepeatReserve)
                         ? kRepeatReserve
                         : std::min(kRepeatReserve, repeatReserve_ + int(bytes) * kRepeatPerByte);
  }
  bool skipScrolledOff_ = true;
  // Whether the scrolling region is the whole screen, as after a reset, and left and right
  // margins are off; unknown counts as no.
  bool wholeScreen_ = true;
  bool marginMode_ = false;
  // What the cursor position report counts from: origin mode and the margins, as the library
  // keeps them.
  int rows_ = kScreenRows;
  bool origin_ = false;
  bool savedOrigin_ = false;  // as DECSC saves it; the library saves the cursor without it
  int top_ = 1, left_ = 1;
  int bottom_ = 0;  // the scrolling region's bottom, for DECRQSS; 0 for the last row
  bool columnModeAllowed_ = false;  // xterm's ?40: whether DECCOLM does anything
  bool cursorVisible_ = true;       // DECTCEM
  // Dim and concealed as the command set them, and the font the library was last given.
  struct Pen {
    bool dim = false, concealed = false;
    int font = 0;
  };
  Pen pen_, savedPen_;
  std::vector<Query> queries_;
  // The device control string or operating system command being read ('P' or ']'; 0 for none
  // or one too long to be a question), and its bytes from the first after its introducer.
  static constexpr size_t kMaxString = 512;
  char stringKind_ = 0;
  bool stringClosing_ = false;  // an ESC inside it, which a backslash makes its end (ST)
  std::string string_;
  // The character sets as DECSC saves them (the library keeps only the cursor and the pen):
  // each G set's designation (the bytes after ESC, intermediate included) and the sets
  // shifted into GL and GR.
  struct Charsets {
    std::array<std::array<char, 3>, 4> g{
        {{'(', 'B', 0}, {')', 'B', 0}, {'*', 'B', 0}, {'+', 'B', 0}}};
    uint8_t gl = 0, gr = 1;
    bool operator==(const Charsets&) const = default;
  };
  Charsets charsets_, saved_;
  uint8_t singleShift_ = 0;  // SS2 or SS3 given: the next character comes from G2 or G3
  // Appends printable text, with 0x5F of the DEC special graphics as the blank it is there
  // (the library leaves it a low line).
  void AppendText(std::string_view run, std::string& out);
};

}  // namespace cd
