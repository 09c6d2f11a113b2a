// Armor taken off as it streams: the base64 blocks of an armored message or key decoded as gpg
// decodes them, and a message file read as gpg reads it, armored or not.
#pragma once

#include <memory>
#include <string>

#include "pgp/format/byte_source.h"

namespace pgp {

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
