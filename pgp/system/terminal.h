// Every question is asked on the controlling terminal, the one the tool was
// started on, so answers never come from a redirected stdin by accident.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "edit/terminal_keys.h"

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
  // A line typed and edited as the menu shell's answers are (arrows, Home, End, Delete, the Ctrl
  // keys, Esc clearing it, Up and Down through this run's earlier answers, Tab completing file
  // names and user ids); no control character ever becomes part of it. nullopt when the terminal is
  // gone or closed, or Ctrl+D on an empty line. Every prompt is told as by Tell.
  std::optional<std::string> Ask(const std::string& prompt);
  // Only an answer starting with y or Y is yes; anything else, and no
  // terminal at all, is no.
  bool AskYesNo(const std::string& prompt);
  // A line typed without echo, for pass phrases: edited the same way, nothing of it shown.
  std::optional<std::string> AskHidden(const std::string& prompt);
  // Shows prompt (on the row it is written on, shown anew after a stop), then one key without
  // waiting for Enter; -1 when the terminal is gone.
  int ReadKey(const std::string& prompt);

  // What a question is for: which earlier answers Up brings back, what Tab completes.
  enum class Kind { Text, FileName, UserId, YesNo, Hidden };

  // Where Tab at a user id question finds the keys' user ids: asked once, at the first such Tab
  // (the listing costs an engine run, which a run that never completes one should not pay).
  void SetUserIds(std::function<std::vector<std::string>()> source) {
    userIdSource_ = std::move(source);
  }

 private:
  std::optional<std::string> Question(const std::string& prompt, Kind kind);
  // The same without a terminal mode to set (no editing): a line as it comes.
  std::optional<std::string> PlainLine();

  int fd_ = -1;
  bool held_ = false;  // the editing mode is taken for the whole run, not for each question
  cd::TerminalKeys keys_;
  std::string ahead_;  // bytes typed after the Enter of the last answer, for what reads next
  std::vector<std::u32string> history_[3];  // earlier answers, by Kind (text, file, user id)
  std::function<std::vector<std::string>()> userIdSource_;
  std::optional<std::vector<std::string>> userIds_;  // once listed
};

// Puts back the terminal's mode if a question had changed it; async-signal-safe.
void RestoreTerminalFromSignal();
// After a stop: takes the question's mode again, and has the question shown anew;
// async-signal-safe.
void ResumeTerminalFromSignal();

}  // namespace pgp
