// Every question is asked on the controlling terminal, the one the tool was
// started on, so answers never come from a redirected stdin by accident.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pgp {

class Terminal {
 public:
  // The process-wide terminal, opened on first use.
  static Terminal& Get();

  bool Available() const { return fd_ >= 0; }
  void Write(const std::string& text);
  // A line typed with echo; nullopt when the terminal is gone or closed.
  std::optional<std::string> Ask(const std::string& prompt);
  // Only an answer starting with y or Y is yes; anything else, and no
  // terminal at all, is no.
  bool AskYesNo(const std::string& prompt);
  // A line typed without echo, for pass phrases.
  std::optional<std::string> AskHidden(const std::string& prompt);
  // One key without waiting for Enter; -1 when the terminal is gone.
  int ReadKey();

 private:
  Terminal();
  int fd_ = -1;
};

// Shows text one screen at a time; fed key presses, it says what to print.
// Kept free of the terminal so its rules can be tested alone.
class Pager {
 public:
  Pager(std::vector<std::string> lines, size_t screenLines);
  // Lines for the first screen.
  std::vector<std::string> Start();
  // Lines to show after key; empty and Done() when the text is over or Q was pressed.
  std::vector<std::string> Press(int key);
  bool Done() const { return done_; }

 private:
  std::vector<std::string> Take(size_t n);
  std::vector<std::string> lines_;
  size_t screen_;
  size_t next_ = 0;
  bool done_ = false;
};

// The prompt shown between screens.
extern const char kMorePrompt[];

// Pages text on the terminal; writes it straight out when there is none.
void PageText(const std::string& text);

// Pages text as it arrives, by the same keys as Pager: a full screen waits for a key (which
// holds back whoever produces the text); after Q the rest is dropped. Without a terminal the
// text goes straight to stdout.
class StreamPager {
 public:
  explicit StreamPager(size_t screenLines = 24);
  void Add(const char* data, size_t size);
  // Shows a last line that has no newline.
  void Finish();

 private:
  void Line(const std::string& line);
  void Flush();
  size_t screen_, room_;
  bool quit_ = false, tty_;
  std::string partial_, pending_;
};

// Splits text into display lines, a lone last newline giving no empty line.
std::vector<std::string> SplitLines(const std::string& text);

// Remembers a file, or a folder of plain files, to remove if the run is interrupted.
void RegisterTemp(const std::string& path);
void UnregisterTemp(const std::string& path);
// Holds back the signals that end the run while it lives, so that steps done together (two
// outputs put in place) are never cut apart; a signal that came meanwhile acts afterwards.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
};

// Restores the terminal and removes registered files on every signal that would end the run.
void InstallSignalHandlers();

}  // namespace pgp
