#include "pgp/format/armor.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace pgp {
namespace {

// Armor lines are read in pieces of at most this, so one endless line takes no more memory.
constexpr size_t kMaxLine = 64 * 1024;

const char kBadChecksum[] = "the message is damaged: its armor checksum does not match";

// The armor checksum, CRC-24, a byte at a time.
constexpr uint32_t kCrcInit = 0xb704ce;
constexpr auto kCrcTable = [] {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 16;
    for (int k = 0; k < 8; ++k) c = (c << 1) ^ ((c & 0x800000) ? 0x864cfb : 0);
    t[i] = c & 0xffffff;
  }
  return t;
}();

// Decodes the base64 of an armored block line by line, as gpg does: after the armor line come
// header lines ("Key: Value") up to a blank line, and the first line that is none of these is
// data already. The data ends at a checksum line, base64 padding or the END line, whichever
// comes first. Reading a whole file, it goes on to every later block too, and of a clear-signed
// text it decodes the signature block: that is what gpg reads of such a file.
class Armor {
 public:
  Armor(ByteSource& in, bool wholeFile, size_t maxBefore)
      : in_(in), wholeFile_(wholeFile), maxBefore_(maxBefore) {}
  ssize_t Read(char* out, size_t n, std::string& error) {
    size_t got = 0;
    while (got < n) {
      if (pos_ < decoded_.size()) {
        size_t k = std::min(n - got, decoded_.size() - pos_);
        std::memcpy(out + got, decoded_.data() + pos_, k);
        pos_ += k;
        got += k;
        continue;
      }
      decoded_.clear();
      pos_ = 0;
      // What was decoded before the fault is handed on first: the reader behind sees the
      // packets the armor held, and the fault on its next call.
      if (!fault_.empty()) return got > 0 ? static_cast<ssize_t>(got) : Fail(error, fault_);
      if (state_ == Done) break;
      const bool continued = !ended_;
      std::string piece;
      int rc = NextPiece(piece);
      if (rc < 0) return Fail(error, in_.error());
      if (rc == 0) {
        if (state_ != Done && !(state_ == Before && blocks_ > 0)) fault_ = kMessageIncomplete;
        state_ = Done;
        continue;
      }
      Take(piece, continued);
      if (failed_) {
        fault_ = badSum_ ? kBadChecksum : kMessageDamaged;
        decoded_.clear();
      }
    }
    return static_cast<ssize_t>(got);
  }
  std::string kind;
  bool clearSigned = false;
  int clearTexts = 0;
  bool bareEnd = false;

 private:
  enum State { Before, ClearText, Headers, Data, Done };
  ssize_t Fail(std::string& error, const std::string& why) {
    error = why.empty() ? kMessageDamaged : why;
    return -1;
  }
  // 1 with the next piece of a line (ended_ says whether the line ends with it), 0 at the end,
  // -1 on an error.
  int NextPiece(std::string& piece) {
    for (;;) {
      if (bpos_ == blen_) {
        ssize_t r = in_.Read(buf_, sizeof buf_);
        if (r < 0) return -1;
        if (r == 0) {
          ended_ = true;
          return piece.empty() ? 0 : 1;
        }
        bpos_ = 0;
        blen_ = static_cast<size_t>(r);
      }
      const char* start = buf_ + bpos_;
      size_t avail = std::min(blen_ - bpos_, kMaxLine - piece.size());
      const char* nl = static_cast<const char*>(std::memchr(start, '\n', avail));
      if (!nl) {
        piece.append(start, avail);
        bpos_ += avail;
        if (piece.size() < kMaxLine) continue;
        ended_ = false;
        return 1;
      }
      piece.append(start, static_cast<size_t>(nl - start));
      bpos_ += static_cast<size_t>(nl - start) + 1;
      if (!piece.empty() && piece.back() == '\r') piece.pop_back();
      ended_ = true;
      return 1;
    }
  }
  // A header line as gpg takes one: a colon, followed by a space or the line's end.
  static bool HeaderLine(const std::string& line) {
    size_t colon = line.find(':');
    return colon != std::string::npos && (colon + 1 == line.size() || line[colon + 1] == ' ');
  }
  void Begin(const std::string& line, State next) {
    if (blocks_ == 0 && kind.empty()) {
      kind = line.substr(15);
      size_t dashes = kind.find("-----");
      kind = kind.substr(0, dashes);
    }
    state_ = next;
  }
  // One piece of a line; continued when it is not the line's start.
  void Take(const std::string& piece, bool continued) {
    auto starts = [&](const char* prefix) { return !continued && piece.rfind(prefix, 0) == 0; };
    switch (state_) {
      case Before:
        if (wholeFile_ && starts("-----BEGIN PGP SIGNED MESSAGE-----")) {
          if (blocks_ == 0 && kind.empty()) clearSigned = true;
          ++clearTexts;
          Begin(piece, ClearText);
        } else if (starts("-----BEGIN PGP ")) {
          Begin(piece, Headers);
        } else if (maxBefore_ && blocks_ == 0 && (before_ += piece.size() + 1) > maxBefore_) {
          state_ = Done;
        }
        return;
      case ClearText:
        if (starts("-----BEGIN PGP SIGNATURE-----")) state_ = Headers;
        return;
      case Headers:
        if (continued) return;  // the rest of a long header line
        if (ended_ && piece.find_first_not_of(" \t") == std::string::npos) {
          StartData();
          return;
        }
        if (HeaderLine(piece)) return;
        // Not a header: gpg warns and reads it as the first line of data.
        StartData();
        DataLine(piece, continued);
        return;
      case Data:
        DataLine(piece, continued);
        return;
      case Done:
        return;
    }
  }
  void StartData() {
    state_ = Data;
    acc_ = 0;
    bits_ = 0;
    padded_ = false;
    crc_ = kCrcInit;
  }
  void DataLine(const std::string& piece, bool continued) {
    const bool dashes = !continued && piece.rfind("-----", 0) == 0;
    if (!continued && !dashes && piece.rfind("=", 0) == 0) {
      // Padding that wrapped onto a line of its own, or the block's checksum: gpg refuses a
      // block whose checksum is malformed or does not match what was decoded.
      const size_t end = piece.find_last_not_of(" \t");
      const std::string rest = piece.substr(1, end == std::string::npos ? 0 : end);
      if (rest.find_first_not_of('=') == std::string::npos) {
        padded_ = true;
        return;
      }
      uint32_t sum = 0;
      bool wellFormed = rest.size() == 4;
      for (size_t i = 0; wellFormed && i < 4; ++i) {
        const int v = Value(rest[i]);
        wellFormed = v >= 0;
        sum = (sum << 6) | static_cast<uint32_t>(v);
      }
      if (!wellFormed || sum != (crc_ & 0xffffff)) {
        failed_ = true;
        badSum_ = true;
        return;
      }
    } else if (!dashes) {
      for (char c : piece) Decode(c);
      return;
    } else if (!padded_) {
      bareEnd = true;
    }
    ++blocks_;
    state_ = wholeFile_ ? Before : Done;
  }
  static int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  }
  void Decode(char c) {
    const int v = Value(c);
    if (v < 0) {
      if (c == '=')
        padded_ = true;
      else if (c != ' ' && c != '\t' && c != '\r')
        failed_ = true;
      return;
    }
    if (padded_) {
      failed_ = true;
      return;
    }
    acc_ = (acc_ << 6) | static_cast<uint32_t>(v);
    bits_ += 6;
    if (bits_ >= 8) {
      bits_ -= 8;
      const auto byte = static_cast<unsigned char>((acc_ >> bits_) & 0xff);
      decoded_.push_back(static_cast<char>(byte));
      crc_ = (crc_ << 8) ^ kCrcTable[((crc_ >> 16) ^ byte) & 0xff];
    }
  }
  ByteSource& in_;
  const bool wholeFile_;
  const size_t maxBefore_;
  char buf_[65536];
  size_t bpos_ = 0, blen_ = 0, before_ = 0;
  bool ended_ = true;
  State state_ = Before;
  int blocks_ = 0;
  std::string decoded_;
  size_t pos_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
  bool padded_ = false, failed_ = false, badSum_ = false;
  uint32_t crc_ = kCrcInit;  // of the block's bytes so far (the low 24 bits)
  std::string fault_;        // why the armor ended before its END line; said once the bytes are out
};

}  // namespace

struct ArmorSource::State {
  State(ByteSource& in, bool wholeFile, size_t maxBefore) : armor(in, wholeFile, maxBefore) {}
  Armor armor;
};

ArmorSource::ArmorSource(ByteSource& in, bool wholeFile, size_t maxBefore)
    : s_(std::make_unique<State>(in, wholeFile, maxBefore)) {}
ArmorSource::~ArmorSource() = default;
ssize_t ArmorSource::Read(char* out, size_t n) { return s_->armor.Read(out, n, error_); }
const std::string& ArmorSource::kind() const { return s_->armor.kind; }
bool ArmorSource::clearSigned() const { return s_->armor.clearSigned; }
int ArmorSource::clearTexts() const { return s_->armor.clearTexts; }
bool ArmorSource::bareEnd() const { return s_->armor.bareEnd; }

std::unique_ptr<ByteSource> Dearmored(ByteSource& armored, bool wholeFile) {
  return std::make_unique<ArmorSource>(armored, wholeFile);
}

MessageFile::MessageFile(int fd) : file_(fd) {
  unsigned char first = 0;
  if (pread(fd, &first, 1, 0) == 1 && !(first & 0x80)) armor_ = Dearmored(file_, true);
}

ssize_t MessageFile::Read(char* buf, size_t n) {
  ByteSource& src = armor_ ? *armor_ : static_cast<ByteSource&>(file_);
  ssize_t r = src.Read(buf, n);
  return r < 0 ? Fail(src.error()) : r;
}

std::string DearmorText(const std::string& text) {
  StringSource s(text);
  ArmorSource a(s, false);
  std::string out;
  char buf[4096];
  ssize_t r;
  while ((r = a.Read(buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(r));
  return r < 0 ? std::string() : out;
}

}  // namespace pgp
