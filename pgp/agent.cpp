/*
 * Collects the keygrips of the secret keys a run unlocks and clears their cached pass phrases by
 * running gpg-connect-agent. NoteUnlocking asks the engine for a key's grips once, adds the new
 * ones and rebuilds a fixed argument vector from the list. The orderly path goes through
 * RunProgram with the list itself; the signal path only forks and executes the ready vector,
 * because a handler may not allocate memory.
 */
#include "agent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "engine.h"

extern char** environ;

namespace pgp {
namespace {

constexpr char kClear[] = "clear_passphrase --mode=normal ";
constexpr int kMaxGrips = 32;

std::vector<std::string> gGrips;
std::set<std::string> gLookedUp;

// A ready argument vector for the signal handler, rebuilt whenever a grip is noted with the
// end signals blocked, so the handler never sees it half made.
char gProgram[PATH_MAX];
// sizeof kClear counts the terminator, so a 40-digit grip fits with room to spare.
char gCommands[kMaxGrips][sizeof kClear + 64];
char gNoAutostart[] = "--no-autostart";
char gBye[] = "/bye";
// The four extra places are for the program, the option, /bye and the closing null.
char* gArgv[kMaxGrips + 4];
volatile sig_atomic_t gArgc = 0;

// The agent client on PATH, found now: a signal handler may not search for it.
std::string FindClient() {
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty PATH entry means the current directory.
    std::string candidate = (dir.empty() ? "." : dir) + "/gpg-connect-agent";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

void BuildSignalArgv() {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGHUP);
  sigprocmask(SIG_BLOCK, &block, &old);
  // Zero marks the vector as unusable; it stays so when no client is found, and the signal path
  // then does nothing.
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
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

std::vector<std::string> KeygripsOf(const std::string& listing) {
  std::vector<std::string> grips;
  size_t start = 0;
  while (start < listing.size()) {
    size_t nl = listing.find('\n', start);
    std::string line = listing.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? listing.size() : nl + 1;
    if (line.rfind("grp:", 0) != 0) continue;
    // grp:::::::::GRIP: the grip is field 10.
    size_t pos = 0;
    // Steps past nine colons; a line with fewer leaves pos at npos and is passed over.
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

void NoteUnlocking(const std::string& keyId) {
  // The ID is recorded before the lookup, so a key asked for again costs no second gpg run. An
  // empty ID stands for a pass phrase that belongs to no key.
  if (keyId.empty() || !gLookedUp.insert(keyId).second) return;
  // Every grip of the key block: a key may be unlocked for signing and for decrypting.
  EngineCall call;
  call.args = {"--with-colons", "--with-keygrip", "--list-secret-keys", "--", keyId};
  // This runs while the gpg that asked for the pass phrase still waits for its answer.
  ProcessResult r = RunEngine(call);
  for (const auto& g : KeygripsOf(r.out))
    if (std::find(gGrips.begin(), gGrips.end(), g) == gGrips.end()) gGrips.push_back(g);
  BuildSignalArgv();
}

std::vector<std::string> UnlockedKeygrips() { return gGrips; }

void ForgetUnlockedKeys() {
  if (gGrips.empty()) return;
  std::vector<std::string> argv = {"gpg-connect-agent", "--no-autostart"};
  for (const auto& g : gGrips) argv.push_back(kClear + g);
  argv.push_back("/bye");
  RunProgram(argv);
  // Both lists go together: if gLookedUp kept its IDs, a key unlocked again later would not be
  // noted.
  gGrips.clear();
  gLookedUp.clear();
  BuildSignalArgv();
}

void ForgetUnlockedKeysFromSignal() {
  // Place 2 holds the first clear command, or /bye itself when there is no grip to clear.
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
    // A pending alarm survives execve, so the limit holds for the client too.
    execve(gProgram, gArgv, environ);
    // _exit leaves out the exit handlers and the stdio buffers copied from the parent.
    _exit(127);
  }
  if (pid < 0) return;
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace pgp
