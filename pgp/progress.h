// How far long work has got, on one line of the terminal that is rewritten and cleared at the
// end. Shown only when standard output is a terminal and the work lasts more than a moment.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pgp {

class Progress {
 public:
  // total: bytes the work will handle (0 when unknown). Silent unless stdout is a terminal.
  explicit Progress(uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // False when nothing will be shown (stdout is not a terminal).
  bool enabled() const { return enabled_; }
  void Bytes(uint64_t done);
  // One engine status line; PROGRESS lines move the meter.
  void Status(const std::string& line);
  // The user is being asked something: the line goes, and the moment starts again after.
  void Pause();
  // Takes the line off the screen.
  void Clear();

  // The line for done of total bytes, without the carriage return.
  static std::string Line(uint64_t done, uint64_t total);

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  uint64_t total_;
  Clock::time_point start_, last_;
};

// Reads "PROGRESS what char done total [units]" into bytes; false for other lines.
bool ParseProgress(const std::string& line, uint64_t& done, uint64_t& total);

}  // namespace pgp
