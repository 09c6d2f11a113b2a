#include "pgp/system/progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "pgp/system/status.h"
#include "pgp/system/wrap.h"

namespace pgp {
namespace {

// Work shorter than this shows nothing. Tests shorten it to see the meter on a small file.
std::chrono::milliseconds Delay() {
  const char* v = std::getenv("CIPHERDESK_PROGRESS_DELAY_MS");
  return std::chrono::milliseconds(v && *v ? std::atol(v) : 1000);
}

struct Unit {
  uint64_t size;
  const char* name;
};

// The largest unit in which total is at least 1, so that the total never shows as 0. The units
// are powers of 1024 and named so, as the engine counts and as file sizes are given elsewhere.
Unit UnitFor(uint64_t total) {
  if (total >= (uint64_t(1) << 30)) return {uint64_t(1) << 30, "GiB"};
  if (total >= (uint64_t(1) << 20)) return {uint64_t(1) << 20, "MiB"};
  if (total >= 1024) return {1024, "KiB"};
  return {1, "bytes"};
}

std::string InUnit(uint64_t bytes, Unit u) {
  if (u.size == 1) return std::to_string(bytes);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(bytes) / static_cast<double>(u.size));
  return buf;
}

// The bar and amounts, bar of barWidth marks (none when 0).
std::string Meter(uint64_t done, uint64_t total, int barWidth) {
  if (total == 0) {
    if (done == 0) return "";
    Unit u = UnitFor(done);
    return InUnit(done, u) + " " + u.name + " done";
  }
  if (done > total) done = total;
  Unit u = UnitFor(total);
  std::string amount = InUnit(done, u) + " of " + InUnit(total, u) + " " + u.name;
  if (barWidth <= 0) return amount;
  int filled = static_cast<int>(static_cast<uint64_t>(barWidth) * done / total);
  return "[" + std::string(filled, '#') + std::string(barWidth - filled, '.') + "] " + amount;
}

// file shortened in its middle to at most cols columns.
std::string Shortened(const std::string& file, size_t cols) {
  if (DisplayWidth(file) <= cols) return file;
  if (cols <= 3) return std::string(cols, '.');
  // Cut by characters, never inside a UTF-8 sequence.
  std::vector<std::string> chars;
  for (size_t i = 0; i < file.size();) {
    size_t j = i + 1;
    while (j < file.size() && (static_cast<unsigned char>(file[j]) & 0xc0) == 0x80) ++j;
    chars.push_back(file.substr(i, j - i));
    i = j;
  }
  size_t keep = cols - 3, head = keep / 2, tail = keep - head;
  std::string out;
  for (size_t i = 0; i < head; ++i) out += chars[i];
  out += "...";
  for (size_t i = chars.size() - tail; i < chars.size(); ++i) out += chars[i];
  return out;
}

}  // namespace

bool ParseProgress(const std::string& line, uint64_t& done, uint64_t& total, std::string* what) {
  const StatusLine status = ParseStatus(line);
  if (status.code != StatusCode::Progress) return false;
  // Read from the end: the name in front may hold blanks.
  std::string rest(status.args);
  auto last = [&rest]() {
    size_t sp = rest.rfind(' ');
    std::string word = sp == std::string::npos ? rest : rest.substr(sp + 1);
    rest = sp == std::string::npos ? "" : rest.substr(0, sp);
    return word;
  };
  auto number = [](const std::string& w, uint64_t& n) {
    if (w.empty() || w.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::strtoull(w.c_str(), nullptr, 10);
    return true;
  };
  std::string units = last();
  if (number(units, total))
    units.clear();
  else if (!number(last(), total))
    return false;
  if (!number(last(), done)) return false;
  std::string ch = last();
  if (ch.size() != 1) return false;
  if (what) *what = rest;
  uint64_t scale = units == "KiB"   ? 1024
                   : units == "MiB" ? 1024 * 1024
                   : units == "GiB" ? uint64_t(1) << 30
                                    : 1;
  done *= scale;
  total *= scale;
  return true;
}

Progress::Progress(uint64_t total, std::string verb, std::string file)
    : enabled_(isatty(1) == 1),
      total_(total),
      verb_(std::move(verb)),
      file_(std::move(file)),
      start_(Clock::now()),
      last_(start_) {}

Progress::~Progress() { Clear(); }

std::string Progress::Line(const std::string& verb, const std::string& file, uint64_t done,
                           uint64_t total, size_t width) {
  auto compose = [&](const std::string& name, int bar) {
    std::string meter = Meter(done, total, bar);
    return verb + " '" + name + "'" + (meter.empty() ? "..." : " " + meter);
  };
  std::string line = compose(file, 30);
  if (width == 0 || DisplayWidth(line) <= width) return line;
  // Narrower: first the bar, then no bar, then the file name shortened in its middle.
  for (int bar = 20; bar >= 10; bar -= 10) {
    line = compose(file, bar);
    if (DisplayWidth(line) <= width) return line;
  }
  line = compose(file, 0);
  size_t over = DisplayWidth(line) > width ? DisplayWidth(line) - width : 0;
  if (over == 0) return line;
  size_t nameCols = DisplayWidth(file);
  line = compose(Shortened(file, nameCols > over + 5 ? nameCols - over : 5), 0);
  if (DisplayWidth(line) <= width) return line;
  // A terminal too narrow even for that gets the amount alone.
  std::string meter = Meter(done, total, 0);
  return DisplayWidth(meter) <= width ? meter : "";
}

void Progress::Doing(const std::string& verb, const std::string& file, uint64_t total) {
  Clear();
  verb_ = verb;
  file_ = file;
  total_ = total;
  follow_.clear();
  start_ = Clock::now();
}

void Progress::Bytes(uint64_t done) {
  if (!enabled_) return;
  auto now = Clock::now();
  if (paused_) {
    paused_ = false;
    start_ = now;
  }
  if (now - start_ < Delay()) return;
  // A few updates a second are enough to see it move.
  if (shown_ && now - last_ < std::chrono::milliseconds(100) && done < total_) return;
  last_ = now;
  // One column is kept free: a line that fills the last one would wrap, and the carriage return
  // would then rewrite only its second half.
  size_t cols = TerminalColumns(1);
  std::string text = "\r" + Line(verb_, file_, done, total_, cols > 1 ? cols - 1 : 0) + "\x1b[K";
  std::fflush(stdout);
  ssize_t w = write(1, text.data(), text.size());
  (void)w;
  shown_ = true;
}

void Progress::Follow(const std::string& engineName) { follow_ = engineName.substr(0, 20); }

void Progress::Status(const std::string& line) {
  if (paused_) {
    // The first line after a question: the answer is in and the work goes on from here.
    paused_ = false;
    start_ = Clock::now();
  }
  uint64_t done, total;
  std::string what;
  if (!ParseProgress(line, done, total, &what)) return;
  if (!follow_.empty() && what != follow_) return;
  if (total) total_ = total;
  Bytes(done);
}

void Progress::Pause() {
  Clear();
  paused_ = true;
}

void Progress::Clear() {
  if (!shown_) return;
  const char clear[] = "\r\x1b[K";
  ssize_t w = write(1, clear, sizeof clear - 1);
  (void)w;
  shown_ = false;
}

}  // namespace pgp
