// Messages in the older forms that every reader of an archive meets: signatures ahead of their
// text, encrypted data without an integrity check, PGP 2 single-key messages, text-mode literal
// data. What a message's first packets say about that, and how such messages are opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pgp/format/arguments.h"
#include "pgp/format/probe.h"
#include "pgp/system/engine.h"
#include "pgp/system/terminal.h"

namespace pgp {

// The key id of the signer of one signature packet (header and body), or empty.
std::string SignatureSigner(const std::string& packet);
// Signature packets one after another, each whole.
std::vector<std::string> SplitPackets(const std::string& packets);

// The number of bytes the engine should have written for the literal data of an unencrypted
// message of text mode, whose carriage returns it drops: the literal's bytes without them, as
// our own reader counts them. nullopt when our reader finds the message damaged.
std::optional<uint64_t> TextLiteralBytesWithoutCr(const std::string& path);

// What the decrypting command compares with the bytes written: for a text-mode literal the
// declared length is compared in the form the engine writes, and a check that proved the
// message whole makes the comparison needless.
std::optional<uint64_t> ComparableLength(const ProcessResult& r, const std::string& input,
                                         std::optional<uint64_t> written);

// The line told before a message without an integrity check is decrypted.
extern const char kNoIntegrityCheck[];
// Asks whether to go on with a message that carries no integrity check: says the line and asks
// on tty; false (after saying nothing more) when the answer is no or there is none.
bool DecryptWithoutCheck(Terminal& tty);

// Keeps the pass phrase a decrypting run was given, so that a second run over the same message
// (to take its signatures apart) asks the user nothing again. Wiped when it goes.
class KeptPassphrase {
 public:
  KeptPassphrase() = default;
  ~KeptPassphrase();
  KeptPassphrase(const KeptPassphrase&) = delete;
  KeptPassphrase& operator=(const KeptPassphrase&) = delete;
  // The call's pass phrase questions are asked on its tty as usual, and the answer kept;
  // the call's own status handler still sees every line.
  void Keep(EngineCall& call);
  // The call's first pass phrase question is answered with the kept one; later ones (a wrong
  // phrase, another key) are asked on its tty.
  void Replay(EngineCall& call);

 private:
  void Wipe();
  std::string hint_;
  std::optional<std::string> phrase_;
};

// After a run that took an encryption off but refused the signature inside: when the signed
// message inside has its signatures ahead of the text (which the engine misreads) or a signer
// only the PGP 2 keyrings hold, the message is decrypted once more into our own reader and
// each signature checked as a detached one, under the usual output rules. shown: the text was
// already paged, so only the verdict is left to say. nullopt when the first run's verdict stands.
std::optional<int> ReopenSignedInside(const Request& req, const std::string& input,
                                      const ProcessResult& first, KeptPassphrase& kept, bool shown,
                                      Terminal& tty);

// Opens (decrypts or shows) a message whose form needs more than one engine run: signatures
// before the text, or encrypted data without an integrity check. nullopt when input (of that
// shape) is not one.
std::optional<int> OpenOldForm(const Request& req, const std::string& input,
                               const MessageShape& shape, Terminal& tty);

}  // namespace pgp
