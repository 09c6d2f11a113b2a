#pragma once
// Turns the bytes a terminal sends into the machine's input events: characters, PC scan codes
// for keys without a character, Ctrl+Break, bracketed pastes, and mouse reports (SGR 1006 and
// the older X10 form) as pixel positions with the full button status. No terminal and no clock in
// here: the caller says when a sequence that has stopped short must be taken as it stands.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine/device.h"

namespace cd::term {

// Key sequences the terminal description names (terminfo), tried before the common forms.
using KeyTable = std::vector<std::pair<std::string, std::string>>;  // bytes, key text

// The pixel at the centre of terminal cell (col, row), both 1-based; cells beyond the screen
// give its last pixel.
int CellCentreX(int col);
int CellCentreY(int row);

class InputDecoder {
 public:
  explicit InputDecoder(KeyTable table = {}) : table_(std::move(table)) {}

  // Appends the events of `bytes` to `out`. A sequence cut off at the end is kept for the next
  // call; with `final` it is taken as it stands (a lone Esc is the Esc key).
  void Feed(std::string_view bytes, bool final, std::vector<InputEvent>& out);
  // Bytes held back as the start of a sequence.
  bool Holding() const { return !held_.empty(); }
  // Mouse reports count cells from the terminal's (1 + row0, 1 + col0), where the picture
  // starts.
  void SetOrigin(int row0, int col0) {
    row0_ = row0;
    col0_ = col0;
  }
  int Buttons() const { return buttons_; }

 private:
  // Decodes one item at the start of `s`; returns the bytes used, 0 when `s` is only the start
  // of an item (and not `final`).
  size_t One(std::string_view s, bool final, std::vector<InputEvent>& out);
  size_t Escape(std::string_view s, bool final, std::vector<InputEvent>& out);
  // After ESC [, ESC [ M and ESC O.
  size_t ControlSequence(std::string_view s, bool final, std::vector<InputEvent>& out);
  size_t X10Mouse(std::string_view s, bool final, std::vector<InputEvent>& out);
  size_t Ss3(std::string_view s, bool final, std::vector<InputEvent>& out);
  // The key of the terminal description's sequence `seq`, if it names one.
  bool FromTable(std::string_view seq, std::vector<InputEvent>& out) const;
  void Csi(std::string_view params, char final, std::vector<InputEvent>& out);
  void Mouse(int code, int col, int row, bool release, std::vector<InputEvent>& out);
  // Inside a bracketed paste: the text up to its end, as one event.
  size_t Pasted(std::string_view s, bool final, std::vector<InputEvent>& out);

  KeyTable table_;
  std::string held_;
  int buttons_ = 0;
  int row0_ = 0, col0_ = 0;
  bool pasting_ = false;
  std::string paste_;
};

}  // namespace cd::term
