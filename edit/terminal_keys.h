#pragma once
// The keys in the bytes a terminal sends while a line is typed on it in raw mode: characters,
// Enter, Tab, the edits of the arrows, Home, End, Delete, Insert and the Ctrl keys, Esc, and
// bracketed pastes. The xterm and vt forms of each key are known (CSI and SS3, Home and End as
// ESC [ H, ESC [ 1 ~ and ESC [ 7 ~). No terminal and no clock in here: the caller says when a
// sequence that has stopped short must be taken as it stands.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "edit/line_editor.h"
#include "edit/utf8.h"

namespace cd {

struct TerminalKey {
  enum class Type {
    Character,   // `ch`, never a control character
    Edit,        // `edit`
    Enter,       // CR or LF
    Tab,         // completion
    EndOfInput,  // Ctrl+D
  };
  Type type = Type::Character;
  char32_t ch = 0;
  Edit edit = Edit::Clear;
  bool operator==(const TerminalKey&) const = default;
};

class TerminalKeys {
 public:
  // A paste gives at most `pasteChars` characters; the rest of it is dropped as it comes.
  explicit TerminalKeys(size_t pasteChars = kMaxAnswer) : pasteChars_(pasteChars) {}

  // Appends the keys of `bytes` to `out`; a sequence cut off at the end is kept for the next
  // call. Stops after an Enter or a Ctrl+D and returns true: what follows was typed ahead for
  // whatever reads next (TakeHeld).
  bool Feed(std::string_view bytes, std::vector<TerminalKey>& out);
  // Takes what is held as it stands: a lone Esc is the Esc key, a longer cut-off sequence is
  // dropped. For when nothing more came for a moment.
  void Flush(std::vector<TerminalKey>& out);
  // Bytes held back as the start of a sequence, waiting for the rest.
  bool Holding() const { return !held_.empty() && !ended_; }
  // The bytes not yet read (typed after an Enter), handed back; the keys start afresh.
  std::string TakeHeld();

 private:
  // Decodes one item at the start of `s`; returns the bytes used, 0 when `s` is only the start
  // of an item.
  size_t One(std::string_view s, std::vector<TerminalKey>& out);
  size_t Escape(std::string_view s, std::vector<TerminalKey>& out);
  size_t Pasted(std::string_view s, std::vector<TerminalKey>& out);
  void Csi(std::string_view params, char final, std::vector<TerminalKey>& out);
  void Character(char32_t c, std::vector<TerminalKey>& out);

  size_t pasteChars_;
  std::string held_;
  Utf8Decoder utf8_;
  bool ended_ = false;  // Feed stopped at an Enter
  bool pasting_ = false;
  size_t pasted_ = 0;  // characters of this paste given so far
};

// The numbers of a control sequence's parameter string "1;5" (empty ones as 0, each bounded).
std::vector<int> ParameterNumbers(std::string_view p);

}  // namespace cd
