// One look at the start of a message, by the rules gpg reads it by: its first byte tells binary
// packets from text, and text is read as armor (or a clear-signed text) the way gpg reads it.
// What the first packets say is kept in one record that every command takes its facts from.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace pgp {

enum class Pgp2Kind {
  None,         // modern, unknown or unreadable: the usual engine's business
  Message,      // RSA session key (version 3) followed by IDEA-encrypted data
  Signed,       // a version 3 signature ahead of the signed data
  DetachedSig,  // nothing but version 3 signatures
  Keys,         // version 3 key packets
};

enum class Wrapping {
  None,         // empty, or text without armor: no message
  Binary,       // packets as they are (the first byte is a packet header)
  Armored,      // an armored block (armorKind says which)
  ClearSigned,  // a clear-signed text
};

struct MessageShape {
  Wrapping wrapping = Wrapping::None;
  std::string armorKind;  // what the armor line names: "MESSAGE", "SIGNATURE", "PUBLIC KEY BLOCK"
  // The base64 of a block runs into its END line with neither padding nor a checksum line (as
  // it may): a reader that looks for one of them reads the END line as data.
  bool armorBareEnd = false;
  // It begins as a message does (session keys, signatures, layers, the text), or is a
  // clear-signed text.
  bool message = false;
  int firstTag = -1;  // of the first packet but padding and markers
  Pgp2Kind pgp2 = Pgp2Kind::None;
  std::string pgp2Signer;  // a PGP 2 signature's signer (16 hex digits), when it names one
  bool keys = false;       // it begins with a key
  bool encrypted = false;
  // The encrypted data is of the old kind (tag 9), which carries no integrity check.
  bool noIntegrity = false;
  // Old encrypted data with no session key packet before it: a PGP 2 single-key message.
  bool singleKeyPgp2 = false;
  // Not encrypted: signature packets come before the literal data (at the top or inside a
  // compressed packet), with no one-pass packet announcing them.
  bool signatureFirst = false;
  // Nothing but signatures, read to the end: a signature certificate of a file beside it.
  bool onlySignatures = false;
  // Key ids (16 hex digits) of the signers named before the literal data (one-pass packets and
  // leading signatures; of a clear-signed text, its signatures).
  std::vector<std::string> signers;
  std::vector<std::string> recipients;  // key ids of the version 3 session key packets
  // Only pass phrases open it, each by a scheme this GnuPG can't use (argon2: Argon2 among them).
  bool unknownPassphraseScheme = false;
  bool argon2 = false;
  int literals = 0;              // literal packets met (two make a message at fault)
  int unreadableSignatures = 0;  // signatures of a version the engine does not read
  int newerVersion = 0;          // 5 or 6: packets only a newer OpenPGP reads
  // Nothing of it can be read without a newer OpenPGP: every session key, the encrypted data,
  // or every signature and announcement of one is of that newer version.
  bool newerOnly = false;
  // The signature packets read; of a clear-signed text, all of them.
  std::string signatures;
  bool leadingSkip = false;  // it begins with padding or markers
  bool whole = false;        // read to its end (not stopped by encrypted data, a key or the text)
  // The first thing at fault in what was read, as a sentence; empty when nothing is.
  std::string fault;
};

// Reads the start of the open file fd (from its beginning, whatever its offset; the fd stays
// the caller's). Never prints.
MessageShape Probe(int fd);

// The same on bytes in memory.
MessageShape ProbeBytes(const std::string& bytes);

// Opens path and probes it: for a file whose kind alone is asked (a key file, a keyring). The
// empty shape when it can't be read.
MessageShape ProbeFile(const std::string& path);

}  // namespace pgp
