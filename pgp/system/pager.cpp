#include "pgp/system/pager.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "pgp/system/terminal.h"

namespace pgp {

const char kMorePrompt[] = "-- More -- (Space: next screen, Enter: next line, Q: quit)";

namespace {

// Whether a line of text can change how the terminal shows what comes after it: ESC, the shifts
// to another character set, or a C1 control as UTF-8 writes it (CSI, OSC...).
bool CommandsTerminal(std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c == 0x1b || c == 0x0e || c == 0x0f) return true;
    if (c == 0xc2 && i + 1 < line.size() && static_cast<unsigned char>(line[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(line[i + 1]) <= 0x9f)
      return true;
  }
  return false;
}

// A text's own sequences are obeyed, as the classic tool shows a text; once it has had its say
// (before a prompt, and at its end) the terminal's renditions and modes are set back (DECSTR, a
// soft reset: the screen and the cursor's place stay), so that our prompt and the lines after
// the text are seen whatever the text asked for (hidden or same-colour text, a shifted
// character set, a scrolling region).
constexpr char kSoftReset[] = "\x1b[!p";

}  // namespace

// At least 2 rows, so that screen_ - 1 is never 0 and Space always moves on.
Pager::Pager(std::vector<std::string> lines, size_t screenLines)
    : lines_(std::move(lines)), screen_(screenLines < 2 ? 2 : screenLines) {}

std::vector<std::string> Pager::Take(size_t n) {
  std::vector<std::string> out;
  while (n-- > 0 && next_ < lines_.size()) out.push_back(lines_[next_++]);
  // Set as the last line is handed out, so no prompt follows the end of the text.
  if (next_ >= lines_.size()) done_ = true;
  return out;
}

std::vector<std::string> Pager::Start() {
  // One row of the screen is kept for the prompt.
  return Take(screen_ - 1);
}

std::vector<std::string> Pager::Press(int key) {
  if (done_) return {};
  switch (key) {
    case ' ':
      return Take(screen_ - 1);
    case '\r':
    case '\n':
      return Take(1);
    case 'q':
    case 'Q':
    case -1:
      done_ = true;
      return {};
    default:
      return {};
  }
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

void PageText(Terminal& tty, const std::string& text) {
  if (!tty.Available()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    return;
  }
  Pager pager(SplitLines(text), 24);
  bool commands = false;
  auto show = [&](const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
      commands = commands || CommandsTerminal(l);
      out += l + "\n";
    }
    tty.Write(out);
  };
  show(pager.Start());
  while (!pager.Done()) {
    if (commands) tty.Write(kSoftReset);
    int key = tty.ReadKey(kMorePrompt);
    // Carriage return, then clear the prompt's row before more text comes.
    tty.Write("\r\x1b[K");
    show(pager.Press(key));
  }
  if (commands) tty.Write(kSoftReset);
}

StreamPager::StreamPager(Terminal& tty, size_t screenLines)
    : screen_(screenLines < 2 ? 2 : screenLines),
      room_(screen_ - 1),
      tty_(tty.Available() ? &tty : nullptr) {}

StreamPager::StreamPager(std::function<void(const std::string&)> out)
    : screen_(24), room_(screen_ - 1), tty_(nullptr), out_(std::move(out)) {}

void StreamPager::Flush() {
  if (pending_.empty()) return;
  if (out_) {
    out_(pending_);
  } else if (tty_) {
    tty_->Write(pending_);
  } else {
    std::fwrite(pending_.data(), 1, pending_.size(), stdout);
  }
  pending_.clear();
}

void StreamPager::Line(const std::string& line) {
  if (quit_) return;
  while (tty_ && room_ == 0) {
    Flush();
    if (commands_) tty_->Write(kSoftReset);
    int key = tty_->ReadKey(kMorePrompt);
    tty_->Write("\r\x1b[K");
    if (key == ' ') room_ = screen_ - 1;
    if (key == '\r' || key == '\n') room_ = 1;
    if (key == 'q' || key == 'Q' || key == -1) {
      quit_ = true;
      return;
    }
  }
  commands_ = commands_ || (tty_ && CommandsTerminal(line));
  pending_ += line;
  pending_ += '\n';
  if (room_) --room_;
  if (pending_.size() >= 65536) Flush();
}

void StreamPager::Add(const char* data, size_t size) {
  // Only the new bytes are searched for the end of the line.
  while (size > 0) {
    const char* nl = static_cast<const char*>(std::memchr(data, '\n', size));
    size_t len = nl ? static_cast<size_t>(nl - data) : size;
    // partial_ never exceeds the limit, so this can't underflow. A line of 65546 bytes comes out
    // as 65536 and 10; one of exactly 65536 stays whole, as its newline isn't counted.
    size_t room = kMaxLineBytes - partial_.size();
    if (len > room) {
      partial_.append(data, room);
      Line(partial_);
      partial_.clear();
      data += room;
      size -= room;
      continue;
    }
    partial_.append(data, len);
    if (!nl) break;
    Line(partial_);
    partial_.clear();
    data += len + 1;
    size -= len + 1;
  }
  Flush();
}

void StreamPager::Finish() {
  if (!partial_.empty()) Line(partial_);
  partial_.clear();
  Flush();
  if (tty_ && commands_) tty_->Write(kSoftReset);
  std::fflush(stdout);
}

}  // namespace pgp
