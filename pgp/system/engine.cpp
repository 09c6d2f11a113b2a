#include "pgp/system/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pgp/system/agent.h"
#include "pgp/system/children.h"
#include "pgp/system/signals_held.h"
#include "pgp/system/terminal.h"
#include "pgp/system/visible_text.h"

namespace pgp {
namespace {

constexpr char kStatusPrefix[] = "[GNUPG:] ";
// gpg keeps asking a refused question in some dialogues; past this many
// questions it is stopped instead of looping forever.
constexpr int kMaxQuestions = 500;
// gpg can complain about every packet of a huge message: only the end of stderr is kept, where
// its last complaint is.
constexpr size_t kMaxErr = 64 * 1024;
// How long stderr may wait unread while the child is busy with its other pipes.
constexpr int kErrDrainMs = 10;

struct Pipe {
  int r = -1, w = -1;
  bool Open() {
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return false;
    r = p[0];
    w = p[1];
    return true;
  }
};

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

bool StartsWith(const std::string& s, const std::string& p) {
  return s.compare(0, p.size(), p) == 0;
}

}  // namespace

std::string DefaultAnswer(Terminal* tty, const std::string& kind, const std::string& keyword,
                          const std::string& userHint) {
  if (kind == "GET_HIDDEN" && keyword == "passphrase.enter") {
    if (!tty) return "";
    if (userHint.empty())
      tty->Tell("You need a pass phrase to decrypt this file.\n");
    else
      tty->Tell("You need a pass phrase to unlock your secret key.\nKey for user ID: " +
                VisibleText(userHint) + "\n");
    return tty->AskHidden("Enter pass phrase: ").value_or("");
  }
  if (kind == "GET_BOOL") return "n";
  if (keyword == "keyedit.prompt") return "quit";
  return "";
}

namespace {

// One run of a program and the conversation with it: the pipes between us, the child, the
// questions it asks on the status channel and its output, until it exits.
class Conversation {
 public:
  explicit Conversation(const EngineCall* call) : call_(call) {}

  ProcessResult Run(const std::vector<std::string>& argv) {
    if (!OpenPipes()) return Failed("can't make a pipe: ");
    HandOverPassphrase();
    Start(argv);
    if (pid_ < 0 && execFailed_) {
      // As a child that could not run the program would have said it.
      res_.exitCode = res_.verdict.exitCode = 127;
      res_.err = "can't start the program\n";
      CloseOurEnds();
      return res_;
    }
    if (pid_ < 0) {
      ProcessResult failed = Failed("can't start a process: ");
      CloseOurEnds();
      return failed;
    }
    Pump();
    return Finish();
  }

 private:
  enum Src { Out, Err, Status, In, Stop };

  ProcessResult Failed(const char* what) {
    res_.exitCode = res_.verdict.exitCode = 127;
    res_.err = std::string(what) + std::strerror(errno);
    return res_;
  }

  bool OpenPipes() {
    return (!captureOut_ || out_.Open()) && err_.Open() && (!separateStatus_ || status_.Open()) &&
           (!call_ || command_.Open()) && (!call_ || !call_->passphrase || pass_.Open()) &&
           (!call_ || !call_->input || in_.Open());
  }

  void HandOverPassphrase() {
    if (!call_ || !call_->passphrase) return;
    // A pass phrase is far smaller than a pipe's buffer, so it can be
    // written before the child even starts.
    std::string line = *call_->passphrase + "\n";
    ssize_t w = write(pass_.w, line.data(), line.size());
    (void)w;
    std::fill(line.begin(), line.end(), '\0');
    CloseFd(pass_.w);
  }

  static constexpr int kNull = -2;  // a source to be opened on /dev/null in the child

  // The child's numbers 0, 1, 2... from these sources (-1: none). A source on a number below
  // the targets' count, other than its own, could be overwritten by an earlier target: it goes
  // first to a number above all of them. The rest go straight onto their own (one already on
  // it stays, glibc clearing its close-on-exec): glibc asks the file limit for every action.
  static void PlaceFds(posix_spawn_file_actions_t& actions, const std::vector<int>& sources) {
    int spare = 64;
    for (int src : sources) spare = std::max(spare, src + 1);
    const int n = static_cast<int>(sources.size());
    auto moved = [&](int i) { return sources[i] >= 0 && sources[i] < n && sources[i] != i; };
    for (int i = 0; i < n; ++i)
      if (moved(i)) posix_spawn_file_actions_adddup2(&actions, sources[i], spare + i);
    for (int i = 0; i < n; ++i) {
      if (sources[i] == -1) continue;
      if (sources[i] == kNull) {
        posix_spawn_file_actions_addopen(&actions, i, "/dev/null", O_RDWR, 0);
      } else if (moved(i)) {
        posix_spawn_file_actions_adddup2(&actions, spare + i, i);
        posix_spawn_file_actions_addclose(&actions, spare + i);
      } else {
        posix_spawn_file_actions_adddup2(&actions, sources[i], i);
      }
    }
  }

  // The child gets our handlers back to their defaults, SIGPIPE too, and the mask `mask`. The
  // set names every signal not ignored, worked out once: each one glibc resets in the child
  // is then one call there, where a signal outside the set costs it two.
  static void DefaultSignals(posix_spawnattr_t& attr, const sigset_t& mask) {
    posix_spawnattr_setsigdefault(&attr, &ChildSignalDefaults());
    posix_spawnattr_setsigmask(&attr, &mask);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }

  // Starts argv with the pipes on their numbers; pid_ < 0 when that failed (execFailed_ when
  // the program itself could not be run). Our copies of the child's ends are closed either way.
  // posix_spawn shares our memory with the child until it runs the program, instead of copying
  // it as fork does: a start costs less, which a small message's run feels.
  void Start(const std::vector<std::string>& argv) {
    std::vector<char*> cargv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    int stdinSrc = in_.r >= 0 ? in_.r : call_ && call_->inFd >= 0 ? call_->inFd : kNull;
    int stdoutSrc = captureOut_ ? out_.w : call_->outFd;
    int extraSrc = call_ ? call_->extraFd : -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    PlaceFds(actions, {stdinSrc, stdoutSrc, err_.w, status_.w, command_.r, pass_.r, extraSrc});
    // Signals wait while the child still runs this program's code: a handler of ours run there
    // (an interrupt, or the stop of a run that is just starting) would remove our files.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    DefaultSignals(attr, before);
    int rc;
    {
      ChildStarting starting;
      rc = posix_spawnp(&pid_, cargv[0], &actions, &attr, cargv.data(), environ);
      if (rc == 0) NoteChild(pid_);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      errno = rc;
      execFailed_ = rc != EAGAIN && rc != ENOMEM;
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // Our end of gpg's output pipe goes, so the reader sees the end when gpg ends (and of its
    // input, so the writer learns when gpg is gone); /dev/null keeps the number taken until the
    // caller closes it, so nothing else can get that number.
    if (call_ && call_->closeOutFd && call_->outFd >= 0) HandOver(call_->outFd);
    if (call_ && call_->inFd >= 0) HandOver(call_->inFd);
    CloseFd(out_.w);
    CloseFd(err_.w);
    CloseFd(status_.w);
    CloseFd(command_.r);
    CloseFd(pass_.r);
    CloseFd(in_.r);
  }

  static void HandOver(int fd) {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup3(null, fd, O_CLOEXEC);
      close(null);
    }
  }

  void CloseOurEnds() {
    CloseFd(out_.r);
    CloseFd(err_.r);
    CloseFd(status_.r);
    CloseFd(command_.w);
    CloseFd(in_.w);
  }

  // A status line: remembered, read into the record, passed on, and a question answered.
  void OnStatus(const std::string& line) {
    res_.status.push_back(line);
    const StatusLine parsed = ParseStatus(line);
    res_.verdict.Add(parsed);
    if (call_ && call_->onStatus) call_->onStatus(line);
    switch (parsed.code) {
      case StatusCode::UseridHint:
        userHint_ = parsed.ArgsFrom(1);
        break;
      case StatusCode::NeedPassphraseSym:
        userHint_.clear();
        lockedKeyId_.clear();
        break;
      case StatusCode::NeedPassphrase:
        lockedKeyId_ = parsed.Arg(0);
        break;
      case StatusCode::GetBool:
        Answer("GET_BOOL", std::string(parsed.args));
        break;
      case StatusCode::GetLine:
        Answer("GET_LINE", std::string(parsed.args));
        break;
      case StatusCode::GetHidden:
        Answer("GET_HIDDEN", std::string(parsed.args));
        break;
      default:
        break;
    }
  }

  void Answer(const std::string& kind, const std::string& keyword) {
    if (call_->beforeQuestion) call_->beforeQuestion();
    if (kind == "GET_HIDDEN" && keyword == "passphrase.enter") {
      res_.askedPassphrase = true;
      // Noted before the phrase reaches the agent, so an interrupt after it still clears it.
      if (NoteKeyId(lockedKeyId_)) {
        EngineCall grips;
        grips.args = {"--with-colons", "--with-keygrip", "--list-secret-keys", "--", lockedKeyId_};
        NoteKeygrips(RunEngine(grips).out);
      }
    }
    std::string reply = call_->answer ? call_->answer(kind, keyword)
                                      : DefaultAnswer(call_->tty, kind, keyword, userHint_);
    // Nobody could have typed one: the failure that follows is for want of a terminal.
    if (kind == "GET_HIDDEN" && keyword == "passphrase.enter" && reply.empty() &&
        (!call_->tty || !call_->tty->Available()))
      res_.noTerminal = true;
    reply += "\n";
    if (++questions_ > kMaxQuestions || command_.w < 0 ||
        write(command_.w, reply.data(), reply.size()) < 0) {
      kill(pid_, SIGTERM);
      killed_ = true;
    }
    std::fill(reply.begin(), reply.end(), '\0');
  }

  // A line of stdout when status lines are mixed into it.
  void OnOutLine(const std::string& line) {
    if (StartsWith(line, kStatusPrefix)) {
      OnStatus(line.substr(sizeof kStatusPrefix - 1));
      return;
    }
    if (call_->onLine) call_->onLine(line);
    res_.out += line + "\n";
  }

  template <typename F>
  static void SplitLines(std::string& buf, F f) {
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      f(line);
    }
  }

  // Waits on every open pipe at once until all are closed. stderr is only kept, never acted on:
  // it is read whenever another pipe wakes us, or every kErrDrainMs, so that the child's many
  // small writes to it (gpg writes a line's prefix and its text apart) don't each wake this
  // process, which on one processor costs a switch to and fro every time.
  void Pump() {
    if (err_.r >= 0) fcntl(err_.r, F_SETFL, fcntl(err_.r, F_GETFL) | O_NONBLOCK);
    for (;;) {
      std::vector<pollfd> fds;
      std::vector<Src> srcs;
      auto add = [&](int fd, short ev, Src s) {
        if (fd >= 0) {
          fds.push_back({fd, ev, 0});
          srcs.push_back(s);
        }
      };
      // Status first: a line about the data (PLAINTEXT) is handled before the data itself.
      add(status_.r, POLLIN, Status);
      add(out_.r, POLLIN, Out);
      add(in_.w, POLLOUT, In);
      // With every other pipe closed, stderr is read to its end as it comes.
      const bool others = !fds.empty();
      if (!others) add(err_.r, POLLIN, Err);
      if (fds.empty()) break;
      if (call_ && !killed_) add(call_->stopFd, POLLIN, Stop);
      if (poll(fds.data(), fds.size(), others && err_.r >= 0 ? kErrDrainMs : -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (size_t k = 0; k < fds.size(); ++k)
        if (fds[k].revents) Service(srcs[k], fds[k].fd);
      if (others)
        while (err_.r >= 0 && Service(Err, err_.r)) {
        }
    }
  }

  // One ready pipe: input written, or output read and handed on. True when bytes were read.
  bool Service(Src src, int fd) {
    if (src == Stop) {
      kill(pid_, SIGTERM);
      killed_ = true;
      return false;
    }
    if (src == In) {
      const std::string& data = *call_->input;
      ssize_t w = write(in_.w, data.data() + inPos_, data.size() - inPos_);
      if (w > 0) inPos_ += static_cast<size_t>(w);
      if (w < 0 || inPos_ >= data.size()) CloseFd(in_.w);
      return false;
    }
    char buf[65536];
    ssize_t r = read(fd, buf, sizeof buf);
    // Nothing yet on stderr, read without waiting.
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return false;
    if (r <= 0) {
      if (src == Out) CloseFd(out_.r);
      if (src == Err) CloseFd(err_.r);
      if (src == Status) CloseFd(status_.r);
      return false;
    }
    size_t n = static_cast<size_t>(r);
    switch (src) {
      case Out:
        res_.outBytes += n;
        if (call_ && call_->statusOnStdout) {
          outLineBuf_.append(buf, n);
          SplitLines(outLineBuf_, [&](const std::string& l) { OnOutLine(l); });
        } else if (call_ && call_->onOutput) {
          call_->onOutput(buf, n);
        } else {
          res_.out.append(buf, n);
        }
        break;
      case Err:
        res_.err.append(buf, n);
        if (res_.err.size() > 2 * kMaxErr) {
          size_t cut = res_.err.find('\n', res_.err.size() - kMaxErr);
          res_.err.erase(0, cut == std::string::npos ? res_.err.size() - kMaxErr : cut + 1);
        }
        break;
      case Status:
        statusBuf_.append(buf, n);
        SplitLines(statusBuf_, [&](const std::string& l) {
          OnStatus(StartsWith(l, kStatusPrefix) ? l.substr(sizeof kStatusPrefix - 1) : l);
        });
        break;
      case In:
      case Stop:
        break;
    }
    return true;
  }

  // The last unfinished line, then the child's exit status.
  ProcessResult Finish() {
    if (!outLineBuf_.empty()) OnOutLine(outLineBuf_);
    CloseFd(command_.w);
    CloseFd(in_.w);
    const int wstatus = WaitForChild(pid_);
    res_.exitCode = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (killed_ && res_.exitCode == 0) res_.exitCode = 2;
    res_.verdict.exitCode = res_.exitCode;
    return res_;
  }

  const EngineCall* call_;
  const bool captureOut_ = !call_ || call_->outFd < 0;
  const bool separateStatus_ = call_ && !call_->statusOnStdout;
  ProcessResult res_;
  Pipe out_, err_, status_, command_, pass_, in_;
  pid_t pid_ = -1;
  bool execFailed_ = false;
  std::string statusBuf_, outLineBuf_, userHint_, lockedKeyId_;
  size_t inPos_ = 0;
  int questions_ = 0;
  bool killed_ = false;
};

}  // namespace

static ProcessResult Run(const std::vector<std::string>& argv, const EngineCall* call) {
  return Conversation(call).Run(argv);
}

// Makes the output empty again before a call is run once more; false when it can't be (a pipe
// or a device that may already have taken some of the output).
static bool ResetOutput(const EngineCall& call, const ProcessResult& r) {
  const int fd = call.outFd;
  if (fd < 0) return r.outBytes == 0 || r.out.size() == r.outBytes;
  if (call.outputUntouched) return call.outputUntouched();
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

ProcessResult RunEngine(const EngineCall& call) {
  std::vector<std::string> argv = {"gpg",
                                   "--no-tty",
                                   "--no-greeting",
                                   "--pinentry-mode",
                                   "loopback",
                                   "--command-fd",
                                   "4",
                                   "--status-fd",
                                   call.statusOnStdout ? "1" : "3"};
  // Single-key pass phrases are never kept by the agent.
  argv.push_back("--no-symkey-cache");
  if (call.batch) argv.push_back("--batch");
  if (call.progress) argv.push_back("--enable-progress-filter");
  if (call.passphrase) {
    argv.push_back("--passphrase-fd");
    argv.push_back("5");
  }
  argv.insert(argv.end(), call.args.begin(), call.args.end());
  constexpr int kTries = 3;
  for (int attempt = 1;; ++attempt) {
    ProcessResult r = Run(argv, &call);
    if (attempt == kTries || !call.retryBadPassphrase || !r.askedPassphrase || r.exitCode == 0 ||
        !BadPassphrase(r) || !call.tty || !call.tty->Available() || !ResetOutput(call, r))
      return r;
    call.tty->Write("Bad pass phrase, try again.\n");
  }
}

ProcessResult RunProgram(const std::vector<std::string>& argv) { return Run(argv, nullptr); }

ProcessResult RunEngineArgv(const std::vector<std::string>& argv, const EngineCall& call) {
  return Run(argv, &call);
}

bool BadPassphrase(const ProcessResult& r) { return r.verdict.WrongPassphrase(); }

Failure FailureOf(const ProcessResult& r) {
  const Verdict& v = r.verdict;
  if (r.exitCode == 127) return Failure::CantStart;
  if (r.noTerminal) return Failure::NoTerminal;
  if (v.WrongPassphrase()) return Failure::BadPassphrase;
  if (v.passphraseMissing) return Failure::NoPassphrase;
  if (v.cancelled) return Failure::Cancelled;
  // A message to several people names the keys that are missing; one that was there, or the
  // pass phrase, opened the session key and makes any later failure the message's.
  if (v.SecretKeyMissing()) return Failure::NoSecretKey;
  if (v.noData) return Failure::NoData;
  if (v.decryptionFailed) return Failure::DecryptionFailed;
  return Failure::Other;
}

std::string FailureReason(const ProcessResult& r) {
  switch (FailureOf(r)) {
    case Failure::CantStart:
      return "Can't start the encryption engine (gpg): " + r.err;
    case Failure::NoTerminal:
      return "No terminal to ask the pass phrase on.";
    case Failure::BadPassphrase:
      return "Bad pass phrase.";
    case Failure::NoPassphrase:
      return "No pass phrase given.";
    case Failure::Cancelled:
      return "Cancelled.";
    case Failure::NoSecretKey:
      return "You don't have the secret key needed to decrypt this file.";
    case Failure::NoData:
      return "This file holds no encrypted or signed message.";
    case Failure::DecryptionFailed:
      return "Decryption failed; the file may be damaged.";
    case Failure::Other:
      break;
  }
  // Otherwise the engine's own last complaint, without its program prefix.
  std::string last;
  size_t start = 0;
  while (start < r.err.size()) {
    size_t nl = r.err.find('\n', start);
    std::string line =
        r.err.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (StartsWith(line, "gpg: ")) line.erase(0, 5);
    if (!line.empty()) last = line;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  if (last.empty()) return "The operation failed.";
  last[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(last[0])));
  return "The operation failed: " + last + ".";
}

}  // namespace pgp
