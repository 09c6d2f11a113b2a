// Takes a signed message apart as it streams: the literal data goes to a sink as it is read, the
// signature packets are kept whole. Compressed layers are opened on the way; an encrypted layer
// must be taken off first (by the engine).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pgp {

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to n bytes; 0 at the end; -1 on an error (then error() says what).
  virtual ssize_t Read(char* buf, size_t n) = 0;
  const std::string& error() const { return error_; }

 protected:
  // Notes why reading failed and gives Read's error result.
  ssize_t Fail(const std::string& why) {
    error_ = why;
    return -1;
  }
  std::string error_;
};

// Reads a file descriptor (a file or a pipe); counts what it has read.
class FdSource : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  ssize_t Read(char* buf, size_t n) override;
  uint64_t count() const { return count_; }

 private:
  int fd_;
  uint64_t count_ = 0;
};

// Reads bytes held in memory (s must outlive it).
class StringSource : public ByteSource {
 public:
  explicit StringSource(const std::string& s) : s_(s) {}
  ssize_t Read(char* buf, size_t n) override;

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

// The binary packets inside an armored message ("-----BEGIN PGP ..."), decoded as they come and
// read as gpg reads armor: a header line is "Key: Value", and the first line that is not one
// (a blank line aside) is already data; the checksum line and base64 padding may be missing.
// wholeFile goes on through every later armored block, and takes a clear-signed text's
// signature block for its packets (the text itself is passed over).
class ArmorSource : public ByteSource {
 public:
  // maxBefore, when not 0: so much text without an armor line, and there is none.
  ArmorSource(ByteSource& in, bool wholeFile, size_t maxBefore = 0);
  ~ArmorSource() override;
  ssize_t Read(char* out, size_t n) override;
  // What the first armor line named ("MESSAGE", "SIGNATURE", "PUBLIC KEY BLOCK", ...); empty
  // before one was read.
  const std::string& kind() const;
  bool clearSigned() const;  // the first armor line began a clear-signed text
  int clearTexts() const;    // clear-signed texts begun, read as a whole file
  // A block's base64 ran into its END line with neither padding nor a checksum line before it.
  bool bareEnd() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};
std::unique_ptr<ByteSource> Dearmored(ByteSource& armored, bool wholeFile = false);

// The one inflater: the data of a compressed packet (algo 1 ZIP, 2 ZLIB, 3 BZip2) as it comes;
// nullptr for an algorithm not known (0, stored, needs none).
std::unique_ptr<ByteSource> Inflated(ByteSource& compressed, int algo);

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

// The packets of a message file as gpg reads them: the bytes themselves, or, when the file does
// not begin with a packet, decoded from every armored block in it (of a clear-signed text, its
// signature).
class MessageFile : public ByteSource {
 public:
  explicit MessageFile(int fd);  // fd stays the caller's
  ssize_t Read(char* buf, size_t n) override;

 private:
  FdSource file_;
  std::unique_ptr<ByteSource> armor_;
};

// Decodes a whole armored block held in memory; empty when it is not one.
std::string DearmorText(const std::string& text);

}  // namespace pgp
