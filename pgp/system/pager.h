// Text shown one screen at a time on the terminal, as it comes or all at once.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pgp {

class Terminal;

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

// Pages text on tty; writes it straight out when there is no terminal.
void PageText(Terminal& tty, const std::string& text);

// Pages text as it arrives, by the same keys as Pager: a full screen waits for a key (which
// holds back whoever produces the text); after Q the rest is dropped. Without a terminal the
// text goes straight to stdout.
// A line longer than kMaxLineBytes is shown as lines of that length, so that an endless line
// takes no more memory than a short one.
class StreamPager {
 public:
  explicit StreamPager(Terminal& tty, size_t screenLines = 24);
  // Without a terminal: every line goes to out as it is complete.
  explicit StreamPager(std::function<void(const std::string&)> out);
  void Add(const char* data, size_t size);
  // Shows a last line that has no newline.
  void Finish();

  static constexpr size_t kMaxLineBytes = 64 * 1024;

 private:
  void Line(const std::string& line);
  void Flush();
  size_t screen_, room_;
  bool quit_ = false;
  bool commands_ = false;  // a line shown held a terminal's command (see pager.cpp)
  Terminal* tty_;          // null when the text goes to out_ or stdout
  std::function<void(const std::string&)> out_;
  std::string partial_, pending_;
};

// Splits text into display lines, a lone last newline giving no empty line.
std::vector<std::string> SplitLines(const std::string& text);

}  // namespace pgp
