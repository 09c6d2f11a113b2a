// Runs the engine (gpg) and small helper programs with an argument vector,
// never through a shell, and talks to gpg over its status and command pipes
// so every question reaches the user in this tool's own words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pgp/system/status.h"

namespace pgp {

class Terminal;

struct ProcessResult {
  int exitCode = -1;                // 127 when the program could not be started
  std::string out, err;             // captured stdout (unless sent to a file); stderr's end
  std::vector<std::string> status;  // engine status lines without their prefix
  Verdict verdict;                  // the same lines read once, with the exit status
  bool askedPassphrase = false;  // the engine asked for a secret key's or a message's pass phrase
  // A pass phrase was asked for with no terminal to ask it on, so none was given.
  bool noTerminal = false;
  size_t outBytes = 0;  // stdout bytes read from the engine
};

struct EngineCall {
  std::vector<std::string> args;  // after the options every call gets
  int outFd = -1;                 // where gpg's stdout goes; -1 captures it
  // outFd is a pipe's end that only gpg keeps: once gpg has it, ours points at /dev/null (the
  // caller still closes it).
  bool closeOutFd = false;
  std::optional<std::string> input;  // fed to stdin; /dev/null otherwise
  // gpg's stdin instead: a pipe's or socket's end that only gpg keeps, handled as closeOutFd.
  int inFd = -1;
  // Once this becomes readable gpg is ended (SIGTERM) and the call fails: for a reader beside
  // gpg that found the message damaged or past all bounds, so gpg is not left working on it.
  int stopFd = -1;
  std::optional<std::string> passphrase;  // handed over on a pipe of its own
  // Where pass phrases are asked (unless answer is set) and a wrong one is said; without one
  // they are refused.
  Terminal* tty = nullptr;
  // Handed to the child as its file descriptor 6, for a file it is told to open by the name
  // /proc/self/fd/6.
  int extraFd = -1;
  bool batch = true;            // off for commands that refuse to run in batch mode
  bool statusOnStdout = false;  // status lines mixed into stdout, in order with its text
  // Answers one engine question (kind is GET_BOOL, GET_LINE or GET_HIDDEN).
  // Unset, pass phrases are asked on tty and other questions refused.
  std::function<std::string(const std::string& kind, const std::string& keyword)> answer;
  // Sees every stdout line when statusOnStdout is set.
  std::function<void(const std::string& line)> onLine;
  // Takes stdout as it comes instead of keeping it; it may block, which holds gpg back.
  std::function<void(const char* data, size_t size)> onOutput;
  // Sees every status line as it arrives, before any output that follows it.
  std::function<void(const std::string& line)> onStatus;
  // Called before each question is answered (to take a progress line off the screen).
  std::function<void()> beforeQuestion;
  // Adds gpg's progress lines; each one reaches onStatus.
  bool progress = false;
  // A pass phrase the engine rejects is asked again, up to three tries in all, by running the
  // call again from the start; off for dialogues whose answers cannot simply be given again.
  bool retryBadPassphrase = true;
  // For an outFd that can't be emptied (a pipe): says whether none of the output reached it yet,
  // so that the call may still be run again.
  std::function<bool()> outputUntouched;
};

ProcessResult RunEngine(const EngineCall& call);
ProcessResult RunProgram(const std::vector<std::string>& argv);
// The same conversation as RunEngine with another engine, whose whole
// argument vector the caller gives (status on fd 3, commands on fd 4).
ProcessResult RunEngineArgv(const std::vector<std::string>& argv, const EngineCall& call);

// The answer used when a call sets none: asks for pass phrases on tty (refused without one).
std::string DefaultAnswer(Terminal* tty, const std::string& kind, const std::string& keyword,
                          const std::string& userHint);

// True when the engine failed on a wrong pass phrase.
bool BadPassphrase(const ProcessResult& r);

// Why the engine failed, as the record and the run tell it; Other leaves it to gpg's own words.
enum class Failure {
  CantStart,
  NoTerminal,
  BadPassphrase,
  NoPassphrase,
  Cancelled,
  NoSecretKey,
  NoData,
  DecryptionFailed,
  Other,
};
Failure FailureOf(const ProcessResult& r);

// One line saying why the engine failed, in this tool's words.
std::string FailureReason(const ProcessResult& r);

}  // namespace pgp
