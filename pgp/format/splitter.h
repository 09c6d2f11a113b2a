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

// The binary packets inside an armored message ("-----BEGIN PGP ..."), decoded as they come.
// wholeFile goes on through every later armored block, and takes a clear-signed text's
// signature block for its packets (the text itself is passed over).
std::unique_ptr<ByteSource> Dearmored(ByteSource& armored, bool wholeFile = false);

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
};

// sink takes the literal data and returns false to stop (its own error is then the caller's).
// Past a bound far beyond any real message (signatures, packets, bytes besides the text), the
// message counts as damaged.
// atText, when given, sees what was read when the literal data begins.
SplitResult SplitSigned(ByteSource& in, const std::function<bool(const char*, size_t)>& sink,
                        const std::function<void(const SplitResult&)>& atText = {});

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

// How a message file begins, read only as far as its literal data or its encrypted packets.
struct MessageStart {
  bool message = false;      // it begins as a message does (or is a clear-signed text)
  bool clearSigned = false;  // clear-signed text (then nothing else is read)
  bool encrypted = false;    // encrypted packets come before any literal data
  std::string error;         // its start is damaged, cut short or past the bounds
};
// nullopt when the file can't be read.
std::optional<MessageStart> ReadMessageStart(const std::string& path);

// The tag of the first packet in the first bytes of a message, armored or not; -1 when unknown.
int FirstPacketTag(const std::string& head);

// Decodes a whole armored block held in memory; empty when it is not one.
std::string DearmorText(const std::string& text);

// The signature packets of a clear-signed text (of every armored signature block after its
// header), read through the file; empty when it has none, nullopt and err set when it can't be
// read or one of several blocks is damaged.
std::optional<std::string> ClearSignedSignature(const std::string& path, std::string& err);

}  // namespace pgp
