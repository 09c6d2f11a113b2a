#include "pgp/system/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>

#include "edit/file_names.h"
#include "edit/line_editor.h"
#include "edit/utf8.h"
#include "pgp/system/wrap.h"

namespace pgp {
namespace {

// The mode to put back if a signal ends or stops the run while a question has the terminal, and
// the mode to take again when it goes on; plain globals because only async-signal-safe work may
// happen in the handlers.
int gTtyFd = -1;
struct termios gSaved;
struct termios gTaken;
volatile sig_atomic_t gModeChanged = 0;  // gSaved is the mode to put back
volatile sig_atomic_t gApplied = 0;      // gTaken is the terminal's mode now (not while stopped)
volatile sig_atomic_t gPasteMarked = 0;  // bracketed paste turned on for a question
// A byte is written here when the run goes on after a stop, and a question waiting for a key
// shows itself anew. A pipe rather than a flag and an interrupted read: the signal may come to
// any of the run's threads, and at any moment, also just before the question's wait begins.
int gWake[2] = {-1, -1};

// Reads away what the wake pipe holds; true when it held anything.
bool TakeWake() {
  char b[64];
  bool any = false;
  while (gWake[0] >= 0 && read(gWake[0], b, sizeof b) > 0) any = true;
  return any;
}

constexpr char kPasteOn[] = "\x1b[?2004h";
constexpr char kPasteOff[] = "\x1b[?2004l";
constexpr int kEscWaitMs = 50;  // an Esc with nothing after it for this long is the Esc key
constexpr size_t kMaxCandidatesShown = 100;

bool WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool WriteAll(int fd, const std::string& s) { return WriteAll(fd, s.data(), s.size()); }

// ASCII letters compared without case, as gpg matches a user id.
bool StartsFolded(std::string_view s, std::string_view start) {
  if (s.size() < start.size()) return false;
  for (size_t i = 0; i < start.size(); ++i) {
    const auto a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(start[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// The user ids that start as typed does, or whose address does: each whole, and only those an
// answer holds exactly (a user id with control characters would not find its key as typed).
cd::Completion CompleteUserId(std::string_view typed, const std::vector<std::string>& ids) {
  cd::Completion c;
  c.ignoreCase = true;
  for (const std::string& id : ids) {
    const size_t lt = id.find('<');
    const bool byAddress = lt != std::string::npos && StartsFolded(id.substr(lt + 1), typed);
    if ((StartsFolded(id, typed) || byAddress) && cd::AnswerHolds(id) &&
        std::find(c.candidates.begin(), c.candidates.end(), id) == c.candidates.end())
      c.candidates.push_back(id);
  }
  std::sort(c.candidates.begin(), c.candidates.end());
  return c;
}

Terminal::Kind KindOf(const std::string& prompt) {
  if (prompt.find("file") != std::string::npos) return Terminal::Kind::FileName;
  if (prompt.find("user ID") != std::string::npos) return Terminal::Kind::UserId;
  return Terminal::Kind::Text;
}

// The terminal mode a question edits in: no echo and no line discipline (each key comes as it
// is typed), while Ctrl+C, Ctrl+\ and Ctrl+Z still signal.
struct termios EditingMode(struct termios t) {
  t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
  return t;
}

void TakeMode(int fd, const struct termios& saved, const struct termios& taken) {
  gSaved = saved;
  gTaken = taken;
  gModeChanged = 1;
  tcsetattr(fd, TCSANOW, &taken);
  gApplied = 1;
}

void GiveModeBack(int fd) {
  if (!gModeChanged) return;
  // A run stopped and sent on in the background got the terminal's own mode back at the stop;
  // setting it again from there would only stop the run once more.
  if (gApplied) tcsetattr(fd, TCSANOW, &gSaved);
  gModeChanged = 0;
  gApplied = 0;
}

// Whether this run is the terminal's foreground job and its output goes to that terminal: then
// no other program of a pipeline is likely to be setting the terminal's mode meanwhile.
bool OwnsTerminal(int fd) {
  // The controlling terminal opened as /dev/tty has that name's device number, not its own; a
  // terminal's session tells it from any other.
  const pid_t session = tcgetsid(fd);
  return tcgetpgrp(fd) == getpgrp() && session != -1 && isatty(1) && tcgetsid(1) == session;
}

// The line being typed, drawn after the prompt's last line. A line longer than the room left
// scrolls sideways so that it never wraps and every redraw stays on one row: carriage return,
// the prompt's last line, the part of the answer that fits, erase to the end, the cursor back.
class Shown {
 public:
  Shown(int fd, std::string prompt, bool hidden)
      : fd_(fd), prompt_(std::move(prompt)), hidden_(hidden) {
    const size_t nl = prompt_.rfind('\n');
    promptEnd_ = nl == std::string::npos ? prompt_ : prompt_.substr(nl + 1);
  }

  // The whole question: the prompt and what was typed so far (nothing of it when hidden).
  void Question(const cd::LineEditor& ed, bool again) {
    WriteAll(fd_, (again ? "\r\x1b[K" : "") + prompt_);
    last_ = promptEnd_;
    if (Room() < kMinRoom && !last_.empty()) {  // no room after the prompt: a row of its own
      WriteAll(fd_, "\n");
      last_.clear();
    }
    Line(ed);
  }

  void Line(const cd::LineEditor& ed) {
    if (hidden_) return;
    const std::u32string& line = ed.Line();
    const size_t room = std::max<size_t>(Room(), 1), mark = ed.Mark();
    if (mark < first_) first_ = mark;
    if (mark > first_ + room) first_ = mark - room;
    if (line.size() < first_ + room) first_ -= std::min(first_, first_ + room - line.size());
    const std::u32string part = line.substr(first_, room);
    std::string out = "\r" + last_ + cd::EncodeUtf8(part) + "\x1b[K";
    if (const size_t back = first_ + part.size() - mark; back > 0)
      out += "\x1b[" + std::to_string(back) + "D";
    WriteAll(fd_, out);
  }

  // Candidates listed below the line, which is then drawn again under them.
  void List(const cd::Completion& c, const cd::LineEditor& ed) {
    std::string out = "\r\n";
    for (size_t i = 0; i < c.candidates.size() && i < kMaxCandidatesShown; ++i)
      out += c.candidates[i].substr(std::min(c.shownFrom, c.candidates[i].size())) + "  ";
    if (c.candidates.size() > kMaxCandidatesShown)
      out += "... " + std::to_string(c.candidates.size() - kMaxCandidatesShown) + " more";
    WriteAll(fd_, WrapWords(out, TerminalColumns(fd_)) + "\r\n");
    Line(ed);
  }

 private:
  static constexpr size_t kMinRoom = 8;
  size_t Room() const {
    const size_t cols = TerminalColumns(fd_) ? TerminalColumns(fd_) : 80;
    const size_t used = DisplayWidth(last_) + 1;  // the last column stays free for the cursor
    return cols > used ? cols - used : 0;
  }

  int fd_;
  std::string prompt_, promptEnd_;  // as shown (wrapped), and its last line
  std::string last_;                // what stands before the answer on its row
  bool hidden_;
  size_t first_ = 0;  // the first character shown
};

}  // namespace

void RestoreTerminalFromSignal() {
  if (gTtyFd < 0) return;
  if (gPasteMarked) WriteAll(gTtyFd, kPasteOff, sizeof kPasteOff - 1);
  if (gModeChanged && gApplied) tcsetattr(gTtyFd, TCSANOW, &gSaved);
  gApplied = 0;
}

void ResumeTerminalFromSignal() {
  // Only in the foreground: a job going on in the background would be stopped again for
  // touching the terminal, and takes it when it reads.
  if (gTtyFd < 0 || !gModeChanged || tcgetpgrp(gTtyFd) != getpgrp()) return;
  tcsetattr(gTtyFd, TCSANOW, &gTaken);
  gApplied = 1;
  if (gPasteMarked) WriteAll(gTtyFd, kPasteOn, sizeof kPasteOn - 1);
  // When the pipe is full, a wake-up is waiting already.
  const char b = 1;
  if (gWake[1] >= 0 && write(gWake[1], &b, 1) < 0) return;
}

Terminal::Terminal() {
  if (gWake[0] < 0 && pipe2(gWake, O_CLOEXEC | O_NONBLOCK) != 0) gWake[0] = gWake[1] = -1;
  fd_ = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  gTtyFd = fd_;
  // Keys typed before a question shows (a pass phrase typed while gpg starts, an arrow) would
  // be echoed by the terminal, in sight and as ^[[A; in the editing mode from the start they
  // wait unseen for the question, which takes them as typed.
  struct termios t;
  if (fd_ >= 0 && OwnsTerminal(fd_) && tcgetattr(fd_, &t) == 0) {
    TakeMode(fd_, t, EditingMode(t));
    held_ = true;
  }
}

Terminal::~Terminal() {
  if (held_) GiveModeBack(fd_);
  if (gTtyFd == fd_) gTtyFd = -1;
  if (fd_ >= 0) close(fd_);
}

void Terminal::Write(const std::string& text) {
  std::fflush(stdout);
  if (fd_ >= 0)
    WriteAll(fd_, text.data(), text.size());
  else
    WriteAll(2, text.data(), text.size());
}

void Terminal::Tell(const std::string& text) { Write(WrapFor(fd_ >= 0 ? fd_ : 2, text)); }

std::optional<std::string> Terminal::Ask(const std::string& prompt) {
  return Question(prompt, KindOf(prompt));
}

bool Terminal::AskYesNo(const std::string& prompt) {
  auto a = Question(prompt, Kind::YesNo);
  return a && !a->empty() && ((*a)[0] == 'y' || (*a)[0] == 'Y');
}

std::optional<std::string> Terminal::AskHidden(const std::string& prompt) {
  return Question(prompt, Kind::Hidden);
}

std::optional<std::string> Terminal::PlainLine() {
  std::string line;
  for (;;) {
    char c;
    ssize_t r = read(fd_, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return line.empty() ? std::nullopt : std::optional(line);
    if (c == '\n') return line;
    if (!cd::IsControl((unsigned char)c)) line.push_back(c);
  }
}

std::optional<std::string> Terminal::Question(const std::string& prompt, Kind kind) {
  if (fd_ < 0) return std::nullopt;
  const bool hidden = kind == Kind::Hidden;
  struct termios saved;
  if (!held_ && tcgetattr(fd_, &saved) != 0) {
    Tell(prompt);
    return PlainLine();
  }
  // The mode changes before the prompt shows, and without flushing: a phrase typed the moment
  // the prompt appears is neither shown nor thrown away.
  std::fflush(stdout);
  if (!held_) TakeMode(fd_, saved, EditingMode(saved));
  gPasteMarked = 1;
  WriteAll(fd_, kPasteOn, sizeof kPasteOn - 1);
  TakeWake();

  cd::LineEditor ed(cd::kMaxAnswer);
  // Pass phrases and yes or no are never kept.
  std::vector<std::u32string> none;
  std::vector<std::u32string>& history =
      hidden || kind == Kind::YesNo ? none : history_[std::min(size_t(kind), size_t(2))];
  cd::Recall recall(history);
  Shown shown(fd_, WrapFor(fd_, prompt), hidden);
  shown.Question(ed, false);

  std::optional<std::string> answer;
  bool ended = false, lastWasTab = false;
  std::vector<cd::TerminalKey> keys;
  std::string bytes = std::move(ahead_);
  ahead_.clear();
  while (!ended) {
    keys.clear();
    if (bytes.empty()) {
      struct pollfd p[2] = {{fd_, POLLIN, 0}, {gWake[0], POLLIN, 0}};
      const int n = poll(p, 2, keys_.Holding() ? kEscWaitMs : -1);
      if (n < 0 && errno != EINTR) break;
      if (n < 0) continue;
      if ((p[1].revents & POLLIN) && TakeWake()) shown.Question(ed, true);
      if (n > 0 && !(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (n == 0) {
        keys_.Flush(keys);
      } else {
        char buf[4096];
        const ssize_t r = read(fd_, buf, sizeof buf);
        if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (r <= 0) {  // the terminal is gone
          if (!ed.Line().empty()) answer = cd::EncodeUtf8(ed.Line());
          break;
        }
        bytes.assign(buf, size_t(r));
      }
    }
    ended = keys_.Feed(bytes, keys);
    bytes.clear();
    bool full = false, changed = false;
    for (const cd::TerminalKey& k : keys) {
      const bool tab = k.type == cd::TerminalKey::Type::Tab;
      const bool again = lastWasTab;
      lastWasTab = tab;
      switch (k.type) {
        case cd::TerminalKey::Type::Character:
          if (!ed.Type(k.ch)) full = true;
          changed = true;
          break;
        case cd::TerminalKey::Type::Edit:
          changed |= cd::Apply(ed, recall, k.edit);
          break;
        case cd::TerminalKey::Type::Enter:
          answer = cd::EncodeUtf8(ed.Line());
          break;
        case cd::TerminalKey::Type::EndOfInput:
          if (!ed.Line().empty()) {  // Ctrl+D deletes, and ends only an empty line
            ed.Delete();
            changed = true;
            ended = false;
            bytes = keys_.TakeHeld();  // what was typed after it
          }
          break;
        case cd::TerminalKey::Type::Tab: {
          if (kind != Kind::FileName && (kind != Kind::UserId || !userIdSource_)) break;
          const std::string typed = cd::EncodeUtf8(ed.Line().substr(0, ed.Mark()));
          cd::Completion c;
          if (kind == Kind::FileName) {
            c = cd::CompleteFileName(typed);
          } else {
            if (!userIds_) userIds_ = userIdSource_();
            c = CompleteUserId(typed, *userIds_);
          }
          const std::u32string common = cd::CommonStart(c.candidates, c.ignoreCase);
          if (common.size() > ed.Mark()) {
            if (!ed.ReplaceBeforeMark(0, common)) full = true;
            changed = true;
          } else if (c.candidates.size() > 1 && again) {
            shown.List(c, ed);
          } else if (c.candidates.size() != 1) {
            full = true;  // nothing to add: the bell, and a second Tab lists them
          }
          break;
        }
      }
    }
    if (changed) shown.Line(ed);
    if (full) WriteAll(fd_, "\a");
  }
  ahead_ = keys_.TakeHeld();
  if (answer && !hidden && kind != Kind::YesNo) cd::Remember(history, ed.Line());
  gPasteMarked = 0;
  WriteAll(fd_, std::string(kPasteOff) + "\n");
  if (!held_) GiveModeBack(fd_);
  return answer;
}

int Terminal::ReadKey(const std::string& prompt) {
  if (fd_ < 0) return -1;
  Write(prompt);
  if (!ahead_.empty()) {  // typed before the key was asked for
    const unsigned char c = (unsigned char)ahead_[0];
    ahead_.erase(0, 1);
    return c;
  }
  struct termios t;
  const bool haveMode = !held_ && tcgetattr(fd_, &t) == 0;
  if (haveMode) {
    struct termios raw = t;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    TakeMode(fd_, t, raw);
  }
  TakeWake();
  unsigned char c = 0;
  ssize_t r = -1;
  for (;;) {
    struct pollfd p[2] = {{fd_, POLLIN, 0}, {gWake[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The run went on after a stop: the prompt is shown anew.
    if ((p[1].revents & POLLIN) && TakeWake()) Write("\r\x1b[K" + prompt);
    if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    r = read(fd_, &c, 1);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    break;
  }
  if (haveMode) GiveModeBack(fd_);
  return r == 1 ? c : -1;
}

}  // namespace pgp
