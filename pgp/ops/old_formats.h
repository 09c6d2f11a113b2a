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
#include "pgp/ops/route.h"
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

// Checks each signature (one whole packet each) on its own against the text in textPath, as a
// detached one, with the engine that holds its signer's key; workDir takes the signatures'
// files. True when every one of them holds; each is said.
bool VerifyEach(const std::vector<std::string>& sigs, const std::string& textPath,
                const std::string& workDir, Terminal& tty);

// Opens (checks or shows) an unencrypted message whose signatures come before the text, which the
// engine misreads, when its route names that pipeline; nullopt otherwise. (Encrypted messages,
// with or without an integrity check, all take the one decrypting pipeline.)
std::optional<int> OpenOldForm(const Request& req, const std::string& input,
                               const MessageShape& shape, const Route& route, Terminal& tty);

}  // namespace pgp
