/*
 * Runs gpg, or another program, as a child and holds gpg's question-and-answer dialogue with it.
 * RunEngine puts the common options before the caller's and passes them to Run, which opens the
 * pipes, forks and polls until the child's outputs and its input are closed. Status lines drive
 * the dialogue: they are stored, shown to the caller's callback and, when they ask something,
 * answered over the command pipe. BadPassphrase and FailureReason judge a finished run by its
 * stored status lines, and RunEngine uses the first to decide on another try.
 */
#include "engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "agent.h"
#include "terminal.h"

namespace pgp {
namespace {

constexpr char kStatusPrefix[] = "[GNUPG:] ";
// gpg keeps asking a refused question in some dialogues; past this many
// questions it is stopped instead of looping forever.
constexpr int kMaxQuestions = 500;

// Both ends are close-on-exec, so the originals vanish when the child starts its program, while
// the duplicates made by Arrange stay open. There is no destructor: whoever opens a pipe closes
// its ends.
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

// The -1 makes a second call do nothing and keeps the descriptor out of the next poll.
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// In the child: put each source on its target number; sources are first
// moved out of the way so that no target overwrites a source still needed.
void Arrange(std::vector<std::pair<int, int>> moves) {
  // Numbers from 64 up are clear of the targets 0 to 5. If command.r happened to be 3, putting
  // status.w on 3 first would destroy it before it reached 4.
  for (auto& m : moves)
    if (m.first >= 0) m.first = fcntl(m.first, F_DUPFD, 64);
  for (auto& m : moves)
    if (m.first >= 0) dup2(m.first, m.second);
}

// compare stops at the end of s, so a string shorter than the prefix is simply unequal.
bool StartsWith(const std::string& s, const std::string& p) { return s.compare(0, p.size(), p) == 0; }

}  // namespace

bool ProcessResult::Has(const std::string& keyword) const { return !Find(keyword).empty(); }

// Matches a whole keyword: "NODATA" finds "NODATA 1" but not "NODATAX". The first such line is
// returned, or an empty string for none.
std::string ProcessResult::Find(const std::string& keyword) const {
  for (const auto& s : status)
    if (s == keyword || StartsWith(s, keyword + " ")) return s;
  return "";
}

std::string DefaultAnswer(const std::string& kind, const std::string& keyword,
                          const std::string& userHint) {
  // Used when the caller supplies no answer callback. Only the pass phrase is asked at the
  // terminal, and no entry there becomes an empty one; other questions get the reply that declines
  // or leaves.
  if (kind == "GET_HIDDEN" && keyword == "passphrase.enter") {
    Terminal& tty = Terminal::Get();
    if (userHint.empty())
      tty.Write("You need a pass phrase to decrypt this file.\n");
    else
      tty.Write("You need a pass phrase to unlock your secret key.\nKey for user ID: " + userHint +
                "\n");
    return tty.AskHidden("Enter pass phrase: ").value_or("");
  }
  if (kind == "GET_BOOL") return "n";
  if (keyword == "keyedit.prompt") return "quit";
  return "";
}

// A null `call` means a plain program: its output is captured and it gets no status, command or
// pass phrase pipe. Returns only after the child has been waited for, unless the pipes or the fork
// failed.
static ProcessResult Run(const std::vector<std::string>& argv, const EngineCall* call) {
  ProcessResult res;
  Pipe out, err, status, command, pass, in;
  bool captureOut = !call || call->outFd < 0;
  bool separateStatus = call && !call->statusOnStdout;
  // Pipes that are not needed stay at -1, which Arrange, CloseFd and the poll set all skip.
  bool ok = (!captureOut || out.Open()) && err.Open() && (!separateStatus || status.Open()) &&
            (!call || command.Open()) && (!call || !call->passphrase || pass.Open()) &&
            (!call || !call->input || in.Open());
  if (!ok) {
    // The same code as the child gives when exec fails, so FailureReason needs one test for both.
    res.exitCode = 127;
    res.err = std::string("can't make a pipe: ") + std::strerror(errno);
    return res;
  }
  if (call && call->passphrase) {
    // A pass phrase is far smaller than a pipe's buffer, so it can be
    // written before the child even starts.
    std::string line = *call->passphrase + "\n";
    ssize_t w = write(pass.w, line.data(), line.size());
    (void)w;
    std::fill(line.begin(), line.end(), '\0');
    CloseFd(pass.w);
  }

  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    // Without input to feed, the child reads /dev/null and not this program's own standard input.
    int stdinSrc = in.r >= 0 ? in.r : devnull;
    int stdoutSrc = captureOut ? out.w : call->outFd;
    Arrange({{stdinSrc, 0},
             {stdoutSrc, 1},
             {err.w, 2},
             {status.w, 3},
             {command.r, 4},
             {pass.r, 5}});
    // An ignored signal stays ignored across exec, so the default is put back for the child.
    signal(SIGPIPE, SIG_DFL);
    execvp(cargv[0], cargv.data());
    // Descriptor 2 is the error pipe by now, so this text ends up in res.err.
    const char msg[] = "can't start the program\n";
    ssize_t w = write(2, msg, sizeof msg - 1);
    (void)w;
    _exit(127);
  }
  if (call && call->closeOutFd && call->outFd >= 0) {
    // Our end of gpg's output pipe goes, so the reader sees the end when gpg ends; /dev/null
    // keeps its number taken until the caller closes it, so nothing else can get that number.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup3(null, call->outFd, O_CLOEXEC);
      close(null);
    }
  }
  // The child's ends must go from this process: while a write end stayed open here, read would
  // never report the end and the loop below would not finish.
  CloseFd(out.w);
  CloseFd(err.w);
  CloseFd(status.w);
  CloseFd(command.r);
  CloseFd(pass.r);
  CloseFd(in.r);
  if (pid < 0) {
    res.exitCode = 127;
    res.err = std::string("can't start a process: ") + std::strerror(errno);
    CloseFd(out.r);
    CloseFd(err.r);
    CloseFd(status.r);
    CloseFd(command.w);
    CloseFd(in.w);
    return res;
  }

  std::string statusBuf, outLineBuf, userHint, lockedKeyId;
  size_t inPos = 0;
  int questions = 0;
  bool killed = false;
  // Hints come in lines before the question they belong to, so they are kept in userHint and
  // lockedKeyId until a GET_ line needs them.
  auto handleStatus = [&](const std::string& line) {
    res.status.push_back(line);
    if (call && call->onStatus) call->onStatus(line);
    // The prefix is 12 characters long, so the search starts at the ID after it: "USERID_HINT 12AB
    // Ann" leaves "Ann".
    if (StartsWith(line, "USERID_HINT ")) {
      size_t sp = line.find(' ', 12);
      userHint = sp == std::string::npos ? "" : line.substr(sp + 1);
    }
    // This phrase belongs to the file and to no key. A hint or ID left from an earlier question
    // would make the prompt name a key and NoteUnlocking look it up.
    if (StartsWith(line, "NEED_PASSPHRASE_SYM")) {
      userHint.clear();
      lockedKeyId.clear();
    } else if (StartsWith(line, "NEED_PASSPHRASE ")) {
      size_t sp = line.find(' ', 16);
      lockedKeyId = line.substr(16, sp == std::string::npos ? std::string::npos : sp - 16);
    }
    if (StartsWith(line, "GET_BOOL ") || StartsWith(line, "GET_LINE ") ||
        StartsWith(line, "GET_HIDDEN ")) {
      size_t sp = line.find(' ');
      std::string kind = line.substr(0, sp), keyword = line.substr(sp + 1);
      // `call` is not null here: status lines are read only from a status pipe or with
      // statusOnStdout, and both need a call.
      if (call->beforeQuestion) call->beforeQuestion();
      if (kind == "GET_HIDDEN" && keyword == "passphrase.enter") {
        res.askedPassphrase = true;
        // Noted before the phrase reaches the agent, so an interrupt after it still clears it.
        NoteUnlocking(lockedKeyId);
      }
      std::string reply = call->answer ? call->answer(kind, keyword)
                                       : DefaultAnswer(kind, keyword, userHint);
      reply += "\n";
      // A question past the limit or a reply that can't be delivered ends the child. The loop
      // still reads on until the pipes close, so output already sent is kept.
      if (++questions > kMaxQuestions || command.w < 0 ||
          write(command.w, reply.data(), reply.size()) < 0) {
        kill(pid, SIGTERM);
        killed = true;
      }
      std::fill(reply.begin(), reply.end(), '\0');
    }
  };
  // Used with statusOnStdout, where status lines and the listing share one stream; the prefix
  // tells them apart.
  auto handleOutLine = [&](const std::string& line) {
    if (StartsWith(line, kStatusPrefix)) {
      handleStatus(line.substr(sizeof kStatusPrefix - 1));
      return;
    }
    if (call->onLine) call->onLine(line);
    res.out += line + "\n";
  };
  // A line leaves the buffer before it is handled, and an unfinished tail waits for the next read:
  // "GET_BO" followed by "OL x\n" is handled once, as a whole.
  auto splitLines = [](std::string& buf, const std::function<void(const std::string&)>& f) {
    size_t nl;
    while ((nl = buf.find('\n')) != std::string::npos) {
      std::string line = buf.substr(0, nl);
      buf.erase(0, nl + 1);
      f(line);
    }
  };

  for (;;) {
    // Built anew each round, so a closed pipe drops out; with none left the loop ends.
    std::vector<pollfd> fds;
    enum Src { Out, Err, Status, In };
    std::vector<Src> srcs;
    auto add = [&](int fd, short ev, Src s) {
      if (fd >= 0) {
        fds.push_back({fd, ev, 0});
        srcs.push_back(s);
      }
    };
    // Status first: a line about the data (PLAINTEXT) is handled before the data itself.
    add(status.r, POLLIN, Status);
    add(out.r, POLLIN, Out);
    add(err.r, POLLIN, Err);
    add(in.w, POLLOUT, In);
    if (fds.empty()) break;
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (!fds[k].revents) continue;
      if (srcs[k] == In) {
        const std::string& data = *call->input;
        ssize_t w = write(in.w, data.data() + inPos, data.size() - inPos);
        if (w > 0) inPos += static_cast<size_t>(w);
        // Closing this end is how the child learns that the input is over. Empty input gets there
        // on the first round, and a failed write gives up feeding but not the run.
        if (w < 0 || inPos >= data.size()) CloseFd(in.w);
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[k].fd, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      // poll reports a hang-up even though only POLLIN was asked for; read then returns 0 and the
      // pipe is closed here.
      if (r <= 0) {
        if (srcs[k] == Out) CloseFd(out.r);
        if (srcs[k] == Err) CloseFd(err.r);
        if (srcs[k] == Status) CloseFd(status.r);
        continue;
      }
      size_t n = static_cast<size_t>(r);
      switch (srcs[k]) {
        case Out:
          // Counts output handed to a callback too, which ResetOutput compares with what was kept
          // in res.out.
          res.outBytes += n;
          if (call && call->statusOnStdout) {
            outLineBuf.append(buf, n);
            splitLines(outLineBuf, handleOutLine);
          } else if (call && call->onOutput) {
            call->onOutput(buf, n);
          } else {
            res.out.append(buf, n);
          }
          break;
        case Err:
          res.err.append(buf, n);
          break;
        case Status:
          statusBuf.append(buf, n);
          splitLines(statusBuf, [&](const std::string& l) {
            handleStatus(StartsWith(l, kStatusPrefix) ? l.substr(sizeof kStatusPrefix - 1) : l);
          });
          break;
        case In:
          break;
      }
    }
  }
  // The last line may lack its newline; handleOutLine adds one to a listing line.
  if (!outLineBuf.empty()) handleOutLine(outLineBuf);
  // Closed before the wait: a child still reading commands sees their end and can exit, where
  // otherwise each side would wait for the other.
  CloseFd(command.w);
  CloseFd(in.w);
  int wstatus = 0;
  while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // As shells do, a death by signal becomes 128 plus its number: SIGTERM, 15, gives 143.
  res.exitCode = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  // A child that catches SIGTERM and exits with 0 must not pass for a success.
  if (killed && res.exitCode == 0) res.exitCode = 2;
  return res;
}

// Makes the output empty again before a call is run once more; false when it can't be (a pipe
// or a device that may already have taken some of the output).
static bool ResetOutput(int fd, const ProcessResult& r) {
  // Kept output is dropped along with the failed result, but bytes given to onOutput can't be
  // taken back: 100 of them leave outBytes at 100 and out empty, so the answer is false.
  if (fd < 0) return r.outBytes == 0 || r.out.size() == r.outBytes;
  // Once closeOutFd has put /dev/null on this number it is no regular file, so such a call is not
  // repeated.
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // Truncating does not move the file offset; without the seek the next run would write at the old
  // place, after a gap of zeros.
  return ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

ProcessResult RunEngine(const EngineCall& call) {
  // The descriptor numbers here and below must match those Run arranges in the child. Loopback
  // mode makes gpg ask for pass phrases over the command pipe, which is where the GET_HIDDEN
  // questions come from.
  std::vector<std::string> argv = {"gpg", "--no-tty", "--no-greeting", "--pinentry-mode",
                                   "loopback", "--command-fd", "4", "--status-fd",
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
    // ResetOutput stands last because it empties the file: it is reached only when all the other
    // conditions for another try hold.
    if (attempt == kTries || !call.retryBadPassphrase || !r.askedPassphrase || r.exitCode == 0 ||
        !BadPassphrase(r) || !Terminal::Get().Available() || !ResetOutput(call.outFd, r))
      return r;
    Terminal::Get().Write("Bad pass phrase, try again.\n");
  }
}

ProcessResult RunProgram(const std::vector<std::string>& argv) { return Run(argv, nullptr); }

// The caller gives the whole command line, including any options that name descriptors 3, 4 and 5,
// and there is no second try.
ProcessResult RunEngineArgv(const std::vector<std::string>& argv, const EngineCall& call) {
  return Run(argv, &call);
}

// The low 16 bits of the error code that FAILURE and ERROR lines end in, for each such line.
static std::vector<unsigned long> ErrorCodes(const ProcessResult& r) {
  // The higher bits say which component raised the error: 67108875 is 4 * 2^24 + 11 and masks to
  // 11. A last word that is no number counts as 0.
  std::vector<unsigned long> codes;
  for (const auto& s : r.status)
    if (StartsWith(s, "FAILURE ") || StartsWith(s, "ERROR "))
      codes.push_back(std::strtoul(s.substr(s.rfind(' ') + 1).c_str(), nullptr, 10) & 0xffff);
  return codes;
}

bool BadPassphrase(const ProcessResult& r) {
  if (r.Has("BAD_PASSPHRASE")) return true;
  auto codes = ErrorCodes(r);
  if (std::find(codes.begin(), codes.end(), 11ul) != codes.end()) return true;
  // With a pass phrase for the file itself, a wrong one may show only as failed decryption, so the
  // two together count as bad.
  return r.Has("NEED_PASSPHRASE_SYM") && r.Has("DECRYPTION_FAILED");
}

std::string FailureReason(const ProcessResult& r) {
  // The order matters: a bad pass phrase can bring DECRYPTION_FAILED as well, and tested later it
  // would be reported as a damaged file.
  if (r.exitCode == 127) return "Can't start the encryption engine (gpg): " + r.err;
  if (BadPassphrase(r)) return "Bad pass phrase.";
  for (unsigned long code : ErrorCodes(r))
    if (code == 99) return "Cancelled.";
  if (r.Has("NO_SECKEY")) return "You don't have the secret key needed to decrypt this file.";
  if (r.Has("NODATA")) return "This file holds no encrypted or signed message.";
  if (r.Has("DECRYPTION_FAILED")) return "Decryption failed; the file may be damaged.";
  // Otherwise the engine's own last complaint, without its program prefix.
  std::string last;
  // The last line that is not empty wins: "gpg: no valid data" becomes "The operation failed: No
  // valid data."
  size_t start = 0;
  while (start < r.err.size()) {
    size_t nl = r.err.find('\n', start);
    std::string line = r.err.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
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
