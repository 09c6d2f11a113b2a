// The one walk over a message's packets as it streams, in every layer (compressed ones opened
// through the inflater): what the message holds, told in one record (SplitResult), the literal
// data handed to a sink as it is read and the signature packets kept whole (SplitSigned); the
// same walk copies a message's packets afresh (CopyPackets). Encrypted data ends the walk: the
// engine takes it off. Which packets the engine itself reads (EngineReads) is decided here too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A message reaches the walk through the armor reader (MessageFile, Dearmored): the walk's
// callers are handed both with this header.
#include "pgp/format/armor.h"
#include "pgp/format/byte_source.h"

namespace pgp {

// A packet as the walk met it, in every layer: its tag, how deep it lay, and its first body
// byte (the version of most packets, the algorithm of a compressed one; -1 when not read).
struct PacketSeen {
  int tag = -1;
  int depth = 0;
  int version = -1;
  int algo = -1;  // of a version 3 session key packet: the public key algorithm
};

struct SplitResult {
  std::string signatures;   // the signature packets, header and body as they were
  std::string literalName;  // the file name the literal data carries ("_CONSOLE": eyes only)
  char literalMode = 0;     // its format byte: 'b' binary, 't' text, 'u' UTF-8 text, ...
  bool literal = false;     // literal data was found
  bool encrypted = false;   // an encrypted packet came: nothing was taken apart
  bool onePass = false;     // a one-pass signature announced a signature after the data
  int onePassCount = 0;     // one-pass signatures read
  int signatureCount = 0;   // signature packets read
  int packets = 0;          // packets read, in every layer
  int firstTag = -1;        // the tag of the first packet
  std::string error;        // why the message could not be read; empty when it could
  bool overfull = false;    // the error is that it holds far more than a real message
  std::string onePasses;    // the one-pass signature packets, header and body as they were
  // A signature or its announcement is not over binary data (or of a version not known): its
  // check may hash the text otherwise inside a message than beside it.
  bool notBinary = false;
  // What tells one kind of message from another, as the walk went.
  std::vector<PacketSeen> seen;         // every packet but padding and markers
  std::vector<std::string> recipients;  // key ids (16 hex digits) of the session key packets
  std::vector<std::string> signers;     // key ids named before the text
  bool signatureFirst = false;          // signatures before the text, none announced
  int literalCount = 0;                 // literal packets begun
  int encryptedTag = -1;                // the encrypted data's packet: 9, 18 or 20
  bool sessionKey = false;              // a session key packet came before it
  int unreadableSignatures = 0;         // signatures of a version the engine does not know
  int unreadableOnePasses = 0;          // one-pass signatures of such a version
  int sessionKeys = 0;                  // session key packets
  int unreadableSessionKeys = 0;        // of them, of a version the engine does not know
  // Of them, those to pass phrases, and of those the ones whose pass-phrase scheme GnuPG 2.2
  // can't use (Argon2 among them: argon2).
  int passphraseSessions = 0, unknownSchemeSessions = 0;
  bool argon2 = false;
  bool unreadableData = false;  // encrypted data of such a version
  int newerVersion = 0;         // highest version (5, 6) only a newer OpenPGP reads
  bool keys = false;            // it begins with a key: a key file, read no further
  // Bytes of padding and marker packets at the very start of the stream (top level): what a
  // reader that does not know them is spared.
  uint64_t leadingSkip = 0;
};

// sink takes the literal data and returns false to stop (its own error is then the caller's).
// Past a bound far beyond any real message (signatures, packets, bytes besides the text), the
// message counts as damaged.
// atText, when given, sees what was read when the literal data begins.
SplitResult SplitSigned(ByteSource& in, const std::function<bool(const char*, size_t)>& sink,
                        const std::function<void(const SplitResult&)>& atText = {});

// Copies the packets of in to out as the splitter reads them, within its bounds: compressed
// layers opened (their packets take their place), each packet written afresh, those keep
// refuses (given the tag and the first byte of the body, -1 for none) left out. Stops at
// encrypted data. False when in can't be read or is at fault, or out refuses.
bool CopyPackets(ByteSource& in, const std::function<bool(int tag, int first)>& keep,
                 const std::function<bool(const char*, size_t)>& out);

// Whether the packets of in, read to its end without opening any of them, are whole: why not
// (cut short, or not packets at all), or empty. What the engine's failure on encrypted data
// can't tell: whether the data was damaged or is only cut short.
std::string FramingFault(ByteSource& in);

// Whether the engine reads a packet of this tag whose body begins with first (-1 for none), so
// that it may be handed one: it skips markers, padding and the upper tags itself only at times,
// and gives up on a whole message at a signature or announcement of a version it does not know,
// though a good one stands beside it.
bool EngineReads(int tag, int first);
// Of whole packets in memory (header and body, as SplitResult keeps them), those the engine
// reads; bytes that are not a packet are kept as they are.
std::string EngineReadable(const std::string& packets);
// Every signature and announcement read is of a version only a newer OpenPGP reads: there is
// nothing the engine can check the text by.
bool OnlyNewerSignatures(const SplitResult& res);

}  // namespace pgp
