#pragma once
// Reading an answer at a question: the line typed, where it stands on the screen, the earlier
// answers Up and Down bring back, and what Tab offers. The machine owns one and hands it keys;
// the editing itself is the line editor's (edit/).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/line_editor.h"
#include "machine/screen.h"

namespace cd {

// The kind of question an answer is for: Up and Down bring back earlier answers of the same kind,
// and a dropped file types its path only into a file name.
enum class AnswerKind { Text, YesNo, FileName, Keyring, UserId };

// What Tab offers for the text before the typing mark (its leading blanks and opening double
// quotation mark left out).
using Completer = std::function<Completion(std::string_view typed)>;

struct AnswerHelp {
  AnswerKind kind = AnswerKind::Text;
  Completer complete;  // none: Tab is typed as it is
};

// What an answer needs of the machine it is read on.
class AnswerHost {
 public:
  // Waits for the next key typed; empty when, with the list of candidates open, the pointer
  // did something there first (Pointer has it).
  virtual std::string AnswerKey() = 0;
  // The longest time between the presses of a double click.
  virtual int DoubleClickMs() = 0;
  virtual void Bell() = 0;
  // Ctrl+C typed ahead of the question.
  [[noreturn]] virtual void Break() = 0;

 protected:
  ~AnswerHost() = default;
};

class AnswerReader {
 public:
  AnswerReader(Screen& screen, AnswerHost& host) : screen_(screen), host_(host) {}

  // Prints the prompt (and "? ") and reads a line up to Enter, again after "Redo from start"
  // until ParseAnswer takes it. With `escLeaves`, Esc on an empty line gives the answer up:
  // nullopt, after a line end.
  std::optional<std::string> Read(std::string_view prompt, bool questionMark, bool escLeaves,
                                  const AnswerHelp& help);

  // While a line is being typed: its kind and the characters of it on the screen.
  bool Answering() const { return answering_; }
  AnswerKind Kind() const { return kind_; }
  size_t Shown() const { return shown_; }
  // The answer is given up without an end (the program stops); an open chooser goes first.
  void Abandon();

  // Earlier answers that name something in `folder` are forgotten: a pasted message's private
  // file is gone once its run is over, so Up must not bring its name back.
  void ForgetUnder(const std::string& folder);

  // The pointer over text cell (row, col) with button status `buttons` (1 left), `wheel` notches
  // turned there, at `nowMs`: heard only while the list of candidates is open.
  void Pointer(int row, int col, int buttons, int wheel, int64_t nowMs);
  // The list has heard the pointer and not yet acted on it.
  bool PointerWaiting() const { return !pointer_.empty(); }

 private:
  // Reads keys into `ed` up to Enter; false when Esc gives the answer up (with `escLeaves`).
  bool Type(LineEditor& ed, const std::vector<std::u32string>& history, bool escLeaves,
            const AnswerHelp& help);
  // Draws the answer typed so far from where it starts, blanks what an edit left behind and puts
  // the cursor (the typing mark) at the editor's mark, or after the last character.
  void Show(const LineEditor& ed, bool markAtEnd = false);
  // The cell of the answer's character `i` (column 81 for the place after a full row).
  std::pair<int, int> Cell(size_t i) const;
  // Tab: the common start of the candidates, or on a second Tab that adds nothing, their list.
  void Complete(LineEditor& ed, const AnswerHelp& help, bool again);
  struct Choosing;
  // On a second Tab: the candidates in a chooser, until a name is taken (then in `ed`) or it
  // is closed; either way the screen is as it was when it opened, the answer drawn again.
  void Choose(LineEditor& ed, const AnswerHelp& help, size_t from, bool quoted, Completion c);
  // The list drawn over the answer as the chooser has it now; false when there is no room.
  bool ShowChooser(Choosing& ch);
  // What a key or the pointer does in the chooser: true when it is done.
  bool ChooserKey(Choosing& ch, const std::string& k);
  bool ChooserPointer(Choosing& ch);
  // Enter on a row: a folder (or "..") opens, true for any other name, taken into the answer.
  bool ChooserEnter(Choosing& ch, size_t row);
  // The list for `typed` in place of what was typed; false (and the list as it was) when
  // nothing would be left to choose from.
  bool Narrow(Choosing& ch, std::u32string typed);
  void Fill(Choosing& ch, std::u32string typed, Completion c);

  Screen& screen_;
  AnswerHost& host_;
  bool answering_ = false;
  AnswerKind kind_ = AnswerKind::Text;
  int row_ = 1, col_ = 1;  // where the answer being typed starts
  size_t shown_ = 0;       // its characters on the screen
  // What the pointer did while the chooser was open, and the buttons it last had.
  struct PointerEvent {
    int row, col, wheel;
    int64_t atMs;
  };
  std::vector<PointerEvent> pointer_;
  bool choosing_ = false;
  const Screen* underChooser_ = nullptr;  // the screen as it was when the chooser opened
  int buttons_ = 0;
  // Earlier answers of this run, by kind of question; never written anywhere.
  std::vector<std::vector<std::u32string>> history_ = std::vector<std::vector<std::u32string>>(5);
};

// The answer ReadAnswer takes from a typed line, or nullopt when the line must be typed again.
struct ParsedAnswer {
  bool ok = false;
  std::string answer;
};
ParsedAnswer ParseAnswer(std::string_view line);

}  // namespace cd
