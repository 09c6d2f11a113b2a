#include "pgp/system/agent.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

extern char** environ;

#include "pgp/system/children.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/signals_held.h"

namespace pgp {
namespace {

constexpr char kClear[] = "clear_passphrase --mode=normal ";
constexpr int kMaxGrips = 32;

std::vector<std::string> gGrips;
std::set<std::string> gLookedUp;

// A ready argument vector for the signal handler, rebuilt whenever a grip is noted with the
// end signals blocked, so the handler never sees it half made.
char gProgram[PATH_MAX];
char gCommands[kMaxGrips][sizeof kClear + 64];
char gNoAutostart[] = "--no-autostart";
char gBye[] = "/bye";
char* gArgv[kMaxGrips + 4];
volatile sig_atomic_t gArgc = 0;

// The agent client on PATH, found now: a signal handler may not search for it.
std::string FindClient() { return FindOnPath("gpg-connect-agent"); }

void BuildSignalArgv() {
  // The handler may read the argument vector: none comes while it is half written.
  SignalsHeld held;
  gArgc = 0;
  std::string client = FindClient();
  if (!client.empty() && client.size() < sizeof gProgram) {
    std::memcpy(gProgram, client.c_str(), client.size() + 1);
    int n = 0;
    gArgv[n++] = gProgram;
    gArgv[n++] = gNoAutostart;
    for (size_t i = 0; i < gGrips.size() && i < static_cast<size_t>(kMaxGrips); ++i) {
      std::string cmd = kClear + gGrips[i];
      if (cmd.size() >= sizeof gCommands[i]) continue;
      std::memcpy(gCommands[i], cmd.c_str(), cmd.size() + 1);
      gArgv[n++] = gCommands[i];
    }
    gArgv[n++] = gBye;
    gArgv[n] = nullptr;
    gArgc = n;
  }
}

// The keygrips in a colon listing made with --with-keygrip, in order.
std::vector<std::string> KeygripsOf(const std::string& listing) {
  std::vector<std::string> grips;
  size_t start = 0;
  while (start < listing.size()) {
    size_t nl = listing.find('\n', start);
    std::string line =
        listing.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? listing.size() : nl + 1;
    if (line.rfind("grp:", 0) != 0) continue;
    // grp:::::::::GRIP: the grip is field 10.
    size_t pos = 0;
    for (int i = 0; i < 9 && pos != std::string::npos; ++i) {
      pos = line.find(':', pos);
      if (pos != std::string::npos) ++pos;
    }
    if (pos == std::string::npos) continue;
    std::string grip = line.substr(pos, line.find(':', pos) - pos);
    bool hex = grip.size() == 40 && std::all_of(grip.begin(), grip.end(), [](char c) {
                 return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
               });
    if (hex) grips.push_back(grip);
  }
  return grips;
}

// Starts argv (looked for on PATH) with stdin and stderr on /dev/null and stdout on outFd (on
// /dev/null when -1). The signals that end our run wait until the child runs its own program:
// our handlers run there would remove our files.
pid_t Spawn(const std::vector<std::string>& argv, int outFd) {
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, &before);
  ChildStarting starting;
  pid_t pid = fork();
  if (pid == 0) {
    // Only these can have a handler of ours; the rest are as the run found them.
    auto reset = [](int sig) {
      struct sigaction sa;
      if (sigaction(sig, nullptr, &sa) == 0 && sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN)
        signal(sig, SIG_DFL);
    };
    for (int sig : kEndingSignals) reset(sig);
    for (int sig : kStopSignals) reset(sig);
    signal(SIGPIPE, SIG_DFL);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(devnull, 2);
    execvp(cargv[0], cargv.data());
    _exit(127);
  }
  NoteChild(pid);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return pid;
}

}  // namespace

bool NoteKeyId(const std::string& keyId) {
  return !keyId.empty() && gLookedUp.insert(keyId).second;
}

void NoteKeygrips(const std::string& listing) {
  for (const auto& g : KeygripsOf(listing))
    if (std::find(gGrips.begin(), gGrips.end(), g) == gGrips.end()) gGrips.push_back(g);
  BuildSignalArgv();
}

void ForgetUnlockedKeys() {
  if (gGrips.empty()) return;
  std::vector<std::string> argv = {"gpg-connect-agent", "--no-autostart"};
  for (const auto& g : gGrips) argv.push_back(kClear + g);
  argv.push_back("/bye");
  pid_t pid = Spawn(argv, -1);
  if (pid > 0) WaitForChild(pid);
  gGrips.clear();
  gLookedUp.clear();
  BuildSignalArgv();
}

void ForgetUnlockedKeysFromSignal() {
  if (gArgc == 0 || gArgv[2] == gBye) return;
  pid_t pid = fork();
  if (pid == 0) {
    int devnull = open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
    }
    // An agent that does not answer must not hold up the end of the run.
    alarm(5);
    execve(gProgram, gArgv, environ);
    _exit(127);
  }
  if (pid < 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// The agent keeps each secret key in a file named after its keygrip in the private-keys-v1.d
// folder of the home; reading the names (never the files) answers at no cost. Without that
// folder (an agent elsewhere) the agent is asked.
static bool ReadKeyFolder(std::set<std::string>& grips) {
  const char* env = std::getenv("GNUPGHOME");
  const char* user = std::getenv("HOME");
  std::string home = env && *env ? env : std::string(user ? user : "") + "/.gnupg";
  DIR* dir = opendir((home + "/private-keys-v1.d").c_str());
  if (!dir) return false;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() == 44 && name.compare(40, 4, ".key") == 0) {
      std::string grip = name.substr(0, 40);
      for (char& c : grip) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      grips.insert(grip);
    }
  }
  closedir(dir);
  return true;
}

namespace {

// One connection to the agent's socket, read a line at a time.
class AgentSocket {
 public:
  explicit AgentSocket(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return;
    path.copy(addr.sun_path, path.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) Close();
  }
  ~AgentSocket() { Close(); }
  bool Open() const { return fd_ >= 0; }
  // The next line without its newline; false when the agent closed or failed.
  bool Line(std::string& line) {
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl != std::string::npos) {
        line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return true;
      }
      char buf[4096];
      ssize_t r = read(fd_, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      pending_.append(buf, static_cast<size_t>(r));
    }
  }
  bool Send(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
      // Not SIGPIPE when the agent has gone: the write fails instead.
      ssize_t w = send(fd_, text.data() + at, text.size() - at, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      at += static_cast<size_t>(w);
    }
    return true;
  }

 private:
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  std::string pending_;
};

}  // namespace

std::optional<std::string> AskAgent(const std::vector<std::string>& commands) {
  AgentSocket agent(GnupgHomeDir() + "/S.gpg-agent");
  std::string line, answers;
  // The agent greets with "OK Pleased to meet you".
  if (!agent.Open() || !agent.Line(line) || line.rfind("OK", 0) != 0) return std::nullopt;
  for (const auto& command : commands) {
    if (!agent.Send(command + "\n")) return std::nullopt;
    do {
      if (!agent.Line(line)) return std::nullopt;
      answers += line + "\n";
    } while (line != "OK" && line.rfind("OK ", 0) != 0 && line.rfind("ERR ", 0) != 0);
  }
  agent.Send("BYE\n");
  return answers;
}

SecretKeygrips::SecretKeygrips() {
  if (ReadKeyFolder(grips_)) return;
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return;
  pid_ = Spawn({"gpg-connect-agent", "KEYINFO --list", "/bye"}, p[1]);
  close(p[1]);
  if (pid_ < 0) {
    close(p[0]);
    return;
  }
  fd_ = p[0];
}

SecretKeygrips::~SecretKeygrips() { Collect(); }

void SecretKeygrips::Collect() {
  if (fd_ < 0) return;
  std::string out;
  char buf[8192];
  for (;;) {
    ssize_t r = read(fd_, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  close(fd_);
  fd_ = -1;
  WaitForChild(pid_);
  // S KEYINFO GRIP TYPE ...
  for (size_t at = out.find("S KEYINFO "); at != std::string::npos;
       at = out.find("S KEYINFO ", at + 1)) {
    size_t start = at + 10, end = out.find(' ', start);
    if (end != std::string::npos && end - start == 40) grips_.insert(out.substr(start, 40));
  }
}

const std::set<std::string>& SecretKeygrips::Get() {
  Collect();
  return grips_;
}

}  // namespace pgp
