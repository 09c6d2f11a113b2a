/*
 * Draws a one-line meter by rewriting the same terminal row. Engine status lines go through Status
 * and ParseProgress to Bytes, which draws only once the delay since start_ has passed. shown_
 * records that a line is on the screen, so Clear, which the destructor also runs, writes nothing
 * when there is none.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace pgp {
namespace {

// Work shorter than this shows nothing. Tests shorten it to see the meter on a small file.
std::chrono::milliseconds Delay() {
  const char* v = std::getenv("CIPHERDESK_PROGRESS_DELAY_MS");
  return std::chrono::milliseconds(v && *v ? std::atol(v) : 1000);
}

std::string Megabytes(uint64_t bytes) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return buf;
}

}  // namespace

bool ParseProgress(const std::string& line, uint64_t& done, uint64_t& total) {
  std::istringstream in(line);
  std::string word, what, ch, units;
  if (!(in >> word) || word != "PROGRESS" || !(in >> what >> ch >> done >> total)) return false;
  in >> units;
  // The units word is optional; without it the numbers count as bytes. 3 of 10 KiB gives 3072 and
  // 10240.
  uint64_t scale = units == "KiB"   ? 1024
                   : units == "MiB" ? 1024 * 1024
                   : units == "GiB" ? uint64_t(1) << 30
                                    : 1;
  done *= scale;
  total *= scale;
  return true;
}

Progress::Progress(uint64_t total)
    : enabled_(isatty(1) == 1), total_(total), start_(Clock::now()), last_(start_) {}

Progress::~Progress() { Clear(); }

std::string Progress::Line(uint64_t done, uint64_t total) {
  constexpr int kWidth = 30;
  if (total == 0) return Megabytes(done) + " MB done";
  // Keeps filled within kWidth, or the count of dots would go negative. 5 of 20 gives 30 * 5 / 20
  // = 7 marks and 23 dots.
  if (done > total) done = total;
  int filled = static_cast<int>(kWidth * done / total);
  return "[" + std::string(filled, '#') + std::string(kWidth - filled, '.') + "] " +
         Megabytes(done) + " of " + Megabytes(total) + " MB";
}

void Progress::Bytes(uint64_t done) {
  if (!enabled_) return;
  auto now = Clock::now();
  if (now - start_ < Delay()) return;
  // A few updates a second are enough to see it move.
  if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
  last_ = now;
  std::string text = "\r" + Line(done, total_) + "\x1b[K";
  // The write below bypasses stdio, so buffered output has to go out first to keep its order.
  std::fflush(stdout);
  ssize_t w = write(1, text.data(), text.size());
  (void)w;
  shown_ = true;
}

void Progress::Status(const std::string& line) {
  uint64_t done, total;
  if (!ParseProgress(line, done, total)) return;
  // A total of 0 means unknown, so the earlier one stays.
  if (total) total_ = total;
  Bytes(done);
}

void Progress::Pause() {
  Clear();
  start_ = Clock::now();
}

void Progress::Clear() {
  if (!shown_) return;
  const char clear[] = "\r\x1b[K";
  ssize_t w = write(1, clear, sizeof clear - 1);
  (void)w;
  shown_ = false;
}

}  // namespace pgp
