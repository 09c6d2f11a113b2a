// How far long work has got, on one line of the terminal that is rewritten and cleared at the
// end. Shown only when standard output is a terminal and the work lasts more than a moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pgp {

class Progress {
 public:
  // total: bytes the work will handle (0 when unknown); verb and file say what it is doing
  // ("Encrypting", "big.bin"). Silent unless stdout is a terminal.
  Progress(uint64_t total, std::string verb, std::string file);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // False when nothing will be shown (stdout is not a terminal).
  bool enabled() const { return enabled_; }
  // The next stage of the work, counted afresh.
  void Doing(const std::string& verb, const std::string& file, uint64_t total);
  // Only the engine's PROGRESS lines for this input (the name it was given) move the meter: a
  // check reads the small signature first.
  void Follow(const std::string& engineName);
  void Bytes(uint64_t done);
  // One engine status line; PROGRESS lines move the meter.
  void Status(const std::string& line);
  // The user is being asked something: the line goes, and the moment before it shows counts
  // again from when the work goes on (the next status line, or bytes).
  void Pause();
  // Takes the line off the screen.
  void Clear();

  // The line for done of total bytes, at most width columns (0: any), without the carriage
  // return. Sizes are in the unit that shows the total as at least 1 ("KiB" for 900 000 bytes).
  static std::string Line(const std::string& verb, const std::string& file, uint64_t done,
                          uint64_t total, size_t width = 0);

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  bool paused_ = false;
  uint64_t total_;
  std::string verb_, file_, follow_;
  Clock::time_point start_, last_;
};

// Reads "PROGRESS what char done total [units]" into bytes; false for other lines. what is
// the engine's name for its input (a file name cut to 20 bytes, blanks and all).
bool ParseProgress(const std::string& line, uint64_t& done, uint64_t& total,
                   std::string* what = nullptr);

}  // namespace pgp
