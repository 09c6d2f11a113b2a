// What our pgp has to do with gpg's agent. Pass phrases typed for a secret key are not left in
// its cache: every key this run unlocks is noted, and its cached pass phrase is cleared when the
// run ends, by a signal too (the agent itself keeps running). And what it is asked: the keygrips
// of the secret keys it holds, and answers to commands on its socket.
#pragma once

#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pgp {

// Before a pass phrase for the key with this key ID (of the key or one of its subkeys) goes to
// the agent: true the first time in a run, when the key's keygrips are still to be noted.
bool NoteKeyId(const std::string& keyId);
// Notes every keygrip of a colon listing made with --with-keygrip (the key block's: a key may be
// unlocked for signing and for decrypting).
void NoteKeygrips(const std::string& listing);

// Clears the cached pass phrase of every noted key; called once the command is done.
void ForgetUnlockedKeys();

// The same from a signal handler, using only async-signal-safe calls.
void ForgetUnlockedKeysFromSignal();

// The agent's answers to these commands (data lines "D ...", then "OK" or "ERR ..." for each),
// asked on its socket in the engine's home without a client program; nullopt when no agent
// answers there (it may listen in another folder, or not run yet): gpg-connect-agent is then
// the one to ask.
std::optional<std::string> AskAgent(const std::vector<std::string>& commands);

// The keygrips the agent holds secret keys for, found as soon as this is made so that an
// answer from the agent can come while other work goes on; Get waits for it (empty when the
// agent can't be asked).
class SecretKeygrips {
 public:
  SecretKeygrips();
  ~SecretKeygrips();
  SecretKeygrips(const SecretKeygrips&) = delete;
  SecretKeygrips& operator=(const SecretKeygrips&) = delete;
  const std::set<std::string>& Get();

 private:
  void Collect();
  pid_t pid_ = -1;
  int fd_ = -1;
  std::set<std::string> grips_;
};

}  // namespace pgp
