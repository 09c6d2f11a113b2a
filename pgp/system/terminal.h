// Every question is asked on the controlling terminal, the one the tool was
// started on, so answers never come from a redirected stdin by accident.
#pragma once

#include <optional>
#include <string>

namespace pgp {

// Made once a run (by main) and handed to whatever asks or pages.
class Terminal {
 public:
  // Opens the controlling terminal; Available() is false when there is none.
  Terminal();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool Available() const { return fd_ >= 0; }
  // Text as it is (a message's own text, control sequences).
  void Write(const std::string& text);
  // Our own words, starting on a line of their own: broken between words at the width.
  void Tell(const std::string& text);
  // A line typed with echo; nullopt when the terminal is gone or closed. Every prompt is told
  // as by Tell.
  std::optional<std::string> Ask(const std::string& prompt);
  // Only an answer starting with y or Y is yes; anything else, and no
  // terminal at all, is no.
  bool AskYesNo(const std::string& prompt);
  // A line typed without echo, for pass phrases.
  std::optional<std::string> AskHidden(const std::string& prompt);
  // One key without waiting for Enter; -1 when the terminal is gone.
  int ReadKey();

 private:
  int fd_ = -1;
};

// Puts back the terminal's mode if a question had changed it; async-signal-safe.
void RestoreTerminalFromSignal();

}  // namespace pgp
