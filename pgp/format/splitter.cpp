#include "pgp/format/splitter.h"

#include <bzlib.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "pgp/format/packets.h"

namespace pgp {
namespace {

const char kIncomplete[] = "the message is incomplete";
const char kDamaged[] = "the message is damaged";
// A few hundred bytes of nested compressed layers can expand to gigabytes of packets; gpg then
// works for hours. What a message holds besides its text is bounded well above any real one.
const char kOverfull[] = "the message is damaged: it holds far more packets than a real message";
constexpr size_t kMaxSignature = 1 << 20;  // one signature packet
constexpr int kMaxSignatures = 16;         // signature packets in one message
constexpr int kMaxPackets = 64;            // packets of every kind, in all layers
constexpr size_t kMaxExtra = 4 << 20;      // bytes of every packet but the literal data
constexpr int kMaxDepth = 8;
// Armor lines are read in pieces of at most this, so one endless line takes no more memory.
constexpr size_t kMaxLine = 64 * 1024;

class StringSource : public ByteSource {
 public:
  explicit StringSource(const std::string& s) : s_(s) {}
  ssize_t Read(char* buf, size_t n) override {
    n = std::min(n, s_.size() - pos_);
    std::memcpy(buf, s_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }

 private:
  const std::string& s_;
  size_t pos_ = 0;
};

// Byte-at-a-time reads over a source without a call per byte.
class Buffered {
 public:
  explicit Buffered(ByteSource& src) : src_(src), buf_(65536) {}
  // -1 at the end, -2 on an error.
  int Byte() {
    if (pos_ == len_ && !Fill()) return failed_ ? -2 : -1;
    return static_cast<unsigned char>(buf_[pos_++]);
  }
  ssize_t Read(char* out, size_t n) {
    if (pos_ < len_) {
      n = std::min(n, len_ - pos_);
      std::memcpy(out, buf_.data() + pos_, n);
      pos_ += n;
      return static_cast<ssize_t>(n);
    }
    if (n >= buf_.size()) {
      ssize_t r = src_.Read(out, n);
      if (r < 0) failed_ = true;
      return r;
    }
    if (!Fill()) return failed_ ? -1 : 0;
    return Read(out, n);
  }
  bool failed() const { return failed_; }
  const std::string& error() const { return src_.error(); }

 private:
  bool Fill() {
    ssize_t r = src_.Read(buf_.data(), buf_.size());
    if (r < 0) failed_ = true;
    if (r <= 0) return false;
    pos_ = 0;
    len_ = static_cast<size_t>(r);
    return true;
  }
  ByteSource& src_;
  std::vector<char> buf_;
  size_t pos_ = 0, len_ = 0;
  bool failed_ = false;
};

// A new-format length read a byte at a time (header, when given, gets them): false when the
// bytes run out.
bool NewLength(Buffered& in, std::string* header, uint64_t& len, bool& partial) {
  unsigned char bytes[5];
  for (size_t n = 0; n < sizeof bytes;) {
    int c = in.Byte();
    if (c < 0) return false;
    bytes[n++] = static_cast<unsigned char>(c);
    if (header) header->push_back(static_cast<char>(c));
    if (ReadNewLength(bytes, n, len, partial)) return true;
  }
  return false;
}

// The body of one packet, whatever its length encoding.
class Body : public ByteSource {
 public:
  Body(Buffered& in, uint64_t len, bool partial, bool indeterminate)
      : in_(in), left_(len), partial_(partial), indeterminate_(indeterminate) {}
  ssize_t Read(char* buf, size_t n) override {
    if (indeterminate_) {
      ssize_t r = in_.Read(buf, n);
      if (r < 0) error_ = in_.error();
      return r;
    }
    while (left_ == 0) {
      if (!partial_) return 0;
      if (!NewLength(in_, nullptr, left_, partial_)) return Fail();
    }
    ssize_t r = in_.Read(buf, static_cast<size_t>(std::min<uint64_t>(n, left_)));
    if (r <= 0) return Fail();
    left_ -= static_cast<uint64_t>(r);
    return r;
  }
  bool Drain() {
    char scratch[16384];
    ssize_t r;
    while ((r = Read(scratch, sizeof scratch)) > 0) {
    }
    return r == 0;
  }

 private:
  ssize_t Fail() {
    error_ = in_.failed() && !in_.error().empty() ? in_.error() : kIncomplete;
    return -1;
  }
  Buffered& in_;
  uint64_t left_;
  bool partial_, indeterminate_;
};

class ZlibSource : public ByteSource {
 public:
  ZlibSource(ByteSource& in, bool raw) : in_(in), buf_(65536) {
    std::memset(&z_, 0, sizeof z_);
    ok_ = inflateInit2(&z_, raw ? -15 : 15) == Z_OK;
  }
  ~ZlibSource() override { inflateEnd(&z_); }
  ssize_t Read(char* out, size_t n) override {
    if (!ok_) return Fail(kDamaged);
    if (end_) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(out);
    z_.avail_out = static_cast<uInt>(std::min<size_t>(n, 1 << 20));
    while (z_.avail_out == std::min<size_t>(n, 1 << 20)) {
      if (z_.avail_in == 0 && !inEnd_) {
        ssize_t r = in_.Read(buf_.data(), buf_.size());
        if (r < 0) return Fail(in_.error());
        if (r == 0) inEnd_ = true;
        z_.next_in = reinterpret_cast<Bytef*>(buf_.data());
        z_.avail_in = static_cast<uInt>(r);
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        end_ = true;
        break;
      }
      if (rc == Z_BUF_ERROR && inEnd_) return Fail(kIncomplete);
      if (rc != Z_OK && rc != Z_BUF_ERROR) return Fail(kDamaged);
    }
    return static_cast<ssize_t>(std::min<size_t>(n, 1 << 20) - z_.avail_out);
  }

 private:
  ByteSource& in_;
  std::vector<char> buf_;
  z_stream z_;
  bool ok_, end_ = false, inEnd_ = false;
};

class Bzip2Source : public ByteSource {
 public:
  explicit Bzip2Source(ByteSource& in) : in_(in), buf_(65536) {
    std::memset(&b_, 0, sizeof b_);
    ok_ = BZ2_bzDecompressInit(&b_, 0, 0) == BZ_OK;
  }
  ~Bzip2Source() override { BZ2_bzDecompressEnd(&b_); }
  ssize_t Read(char* out, size_t n) override {
    if (!ok_) return Fail(kDamaged);
    if (end_) return 0;
    unsigned want = static_cast<unsigned>(std::min<size_t>(n, 1 << 20));
    b_.next_out = out;
    b_.avail_out = want;
    while (b_.avail_out == want) {
      if (b_.avail_in == 0) {
        ssize_t r = in_.Read(buf_.data(), buf_.size());
        if (r < 0) return Fail(in_.error());
        if (r == 0) return Fail(kIncomplete);
        b_.next_in = buf_.data();
        b_.avail_in = static_cast<unsigned>(r);
      }
      int rc = BZ2_bzDecompress(&b_);
      if (rc == BZ_STREAM_END) {
        end_ = true;
        break;
      }
      if (rc != BZ_OK) return Fail(kDamaged);
    }
    return static_cast<ssize_t>(want - b_.avail_out);
  }

 private:
  ByteSource& in_;
  std::vector<char> buf_;
  bz_stream b_;
  bool ok_, end_ = false;
};

// Decodes the base64 of an armored block line by line; the checksum line ends it. Reading a whole
// file, it goes on to every later block too, and of a clear-signed text it decodes the signature
// block: that is what gpg reads of such a file.
class ArmorSource : public ByteSource {
 public:
  ArmorSource(ByteSource& in, bool wholeFile) : in_(in), wholeFile_(wholeFile) {}
  ssize_t Read(char* out, size_t n) override {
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
      if (state_ == Done) break;
      const bool continued = !ended_;
      std::string piece;
      int rc = NextPiece(piece);
      if (rc < 0) return Fail(in_.error());
      if (rc == 0) {
        if (state_ != Done && !(state_ == Before && blocks_ > 0)) return Fail(kIncomplete);
        state_ = Done;
        break;
      }
      Take(piece, continued);
      if (failed_) return Fail(kDamaged);
    }
    return static_cast<ssize_t>(got);
  }

 private:
  enum State { Before, ClearText, Headers, Data, Done };
  ssize_t Fail(const std::string& why) {
    error_ = why.empty() ? kDamaged : why;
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
  // One piece of a line; continued when it is not the line's start.
  void Take(const std::string& piece, bool continued) {
    auto starts = [&](const char* prefix) { return !continued && piece.rfind(prefix, 0) == 0; };
    switch (state_) {
      case Before:
        if (wholeFile_ && starts("-----BEGIN PGP SIGNED MESSAGE-----"))
          state_ = ClearText;
        else if (starts("-----BEGIN PGP"))
          state_ = Headers;
        return;
      case ClearText:
        if (starts("-----BEGIN PGP SIGNATURE-----")) state_ = Headers;
        return;
      case Headers:
        if (!continued && ended_ && piece.find_first_not_of(" \t") == std::string::npos) {
          state_ = Data;
          acc_ = 0;
          bits_ = 0;
          padded_ = false;
        }
        return;
      case Data:
        if (starts("-----") || starts("=")) {
          ++blocks_;
          state_ = wholeFile_ ? Before : Done;
          return;
        }
        for (char c : piece) Decode(c);
        return;
      case Done:
        return;
    }
  }
  void Decode(char c) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      padded_ = true;
      return;
    } else if (c == ' ' || c == '\t' || c == '\r')
      return;
    else {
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
      decoded_.push_back(static_cast<char>((acc_ >> bits_) & 0xff));
    }
  }
  ByteSource& in_;
  const bool wholeFile_;
  char buf_[65536];
  size_t bpos_ = 0, blen_ = 0;
  bool ended_ = true;
  State state_ = Before;
  int blocks_ = 0;
  std::string decoded_;
  size_t pos_ = 0;
  uint32_t acc_ = 0;
  int bits_ = 0;
  bool padded_ = false, failed_ = false;
};

bool IsEncryptedTag(int tag) { return tag == 1 || tag == 3 || tag == 9 || tag == 18 || tag == 20; }

struct Splitter {
  const std::function<bool(const char*, size_t)>& sink;
  const std::function<void(const SplitResult&)>* atText = nullptr;
  SplitResult res;
  bool stopped = false;
  size_t extra = 0;  // bytes of packets other than literal data and layers

  bool Fail(const std::string& why) {
    if (res.error.empty()) res.error = why;
    return false;
  }

  bool Packets(ByteSource& src, int depth) {
    if (depth > kMaxDepth) return Fail(kDamaged);
    Buffered in(src);
    for (;;) {
      std::string header;
      int c = in.Byte();
      if (c == -1) return true;
      if (c < 0) return Fail(in.error().empty() ? kDamaged : in.error());
      if (!(c & 0x80)) return Fail(kDamaged);
      header.push_back(static_cast<char>(c));
      // The header's bytes are taken one at a time until they make a whole one.
      std::optional<PacketHeader> h;
      while (!(h = ReadPacketHeader(reinterpret_cast<const unsigned char*>(header.data()),
                                    header.size()))) {
        int b = in.Byte();
        if (b < 0) return Fail(kIncomplete);
        header.push_back(static_cast<char>(b));
      }
      const int tag = h->tag;
      uint64_t len = h->bodyLen;
      bool partial = h->partial, indeterminate = h->toEnd;
      if (res.packets == 0) res.firstTag = tag;
      if (++res.packets > kMaxPackets) return Fail(kOverfull);
      if (IsEncryptedTag(tag)) {
        res.encrypted = true;
        return true;
      }
      Body body(in, len, partial, indeterminate);
      if (tag == 4) {
        if (!OnePass(body, header)) return false;
      } else if (tag == 8) {
        if (!Compressed(body, depth)) return false;
      } else if (tag == 11) {
        if (!Literal(body)) return false;
      } else if (tag == 2) {
        if (!Signature(body, header)) return false;
      } else if (!Skip(body)) {
        return false;
      }
      if (!body.Drain()) return Fail(body.error());
      if (stopped) return false;
    }
  }

  // A packet that is neither text, signature nor a layer: read past, within the bounds.
  bool Skip(Body& body) {
    char buf[4096];
    for (;;) {
      ssize_t r = body.Read(buf, sizeof buf);
      if (r < 0) return Fail(body.error());
      if (r == 0) return true;
      extra += static_cast<size_t>(r);
      if (extra > kMaxExtra) return Fail(kOverfull);
    }
  }

  bool Compressed(Body& body, int depth) {
    char algo;
    if (body.Read(&algo, 1) != 1) return Fail(kIncomplete);
    switch (algo) {
      case 0:
        return Packets(body, depth + 1);
      case 1:
      case 2: {
        ZlibSource z(body, algo == 1);
        return Packets(z, depth + 1);
      }
      case 3: {
        Bzip2Source b(body);
        return Packets(b, depth + 1);
      }
      default:
        return Fail("the message is compressed in a way this tool does not know");
    }
  }

  bool Exactly(Body& body, char* out, size_t n) {
    while (n > 0) {
      ssize_t r = body.Read(out, n);
      if (r <= 0) return Fail(r < 0 ? body.error() : kIncomplete);
      out += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  bool Literal(Body& body) {
    char head[2];
    if (!Exactly(body, head, 2)) return false;
    std::string name(static_cast<unsigned char>(head[1]), '\0');
    char date[4];
    if (!Exactly(body, name.data(), name.size()) || !Exactly(body, date, 4)) return false;
    res.literal = true;
    res.literalName = name;
    res.literalMode = head[0];
    if (atText && *atText) (*atText)(res);
    // Left unfilled: a short text touches only the pages it needs of it.
    constexpr size_t kRoom = 1 << 20;
    std::unique_ptr<char[]> buf(new char[kRoom]);
    for (;;) {
      ssize_t r = body.Read(buf.get(), kRoom);
      if (r < 0) return Fail(body.error());
      if (r == 0) return true;
      if (!sink(buf.get(), static_cast<size_t>(r))) {
        stopped = true;
        return false;
      }
    }
  }

  // Read whole, within the bound of every packet but the text (as when it was only read past).
  bool OnePass(Body& body, const std::string& header) {
    res.onePass = true;
    ++res.onePassCount;
    std::string packet;
    if (!Whole(body, header, SIZE_MAX, packet)) return false;
    // Version 3, then the class of the signature it announces.
    const size_t at = header.size();
    if (packet.size() < at + 2 || packet[at] != 3 || packet[at + 1] != 0) res.notBinary = true;
    res.onePasses += packet;
    return true;
  }

  bool Signature(Body& body, const std::string& header) {
    if (++res.signatureCount > kMaxSignatures) return Fail(kOverfull);
    std::string packet;
    if (!Whole(body, header, kMaxSignature, packet)) return false;
    // The class follows the version, in a version 3 signature after the hashed length too.
    const size_t at = header.size();
    const int version = packet.size() > at ? packet[at] : 0;
    const size_t klass = at + (version == 2 || version == 3 ? 2 : 1);
    if (version < 2 || version > 4 || packet.size() <= klass || packet[klass] != 0)
      res.notBinary = true;
    res.signatures += packet;
    return true;
  }

  // A packet but the text read whole, within the bounds (max: of this packet alone).
  bool Whole(Body& body, const std::string& header, size_t max, std::string& packet) {
    packet = header;
    char buf[4096];
    for (;;) {
      ssize_t r = body.Read(buf, sizeof buf);
      if (r < 0) return Fail(body.error());
      if (r == 0) break;
      packet.append(buf, static_cast<size_t>(r));
      if (packet.size() > max) return Fail(kDamaged);
      if (extra + packet.size() > kMaxExtra) return Fail(kOverfull);
    }
    extra += packet.size();
    return true;
  }
};

}  // namespace

ssize_t FdSource::Read(char* buf, size_t n) {
  for (;;) {
    ssize_t r = read(fd_, buf, n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) error_ = std::strerror(errno);
    if (r > 0) count_ += static_cast<uint64_t>(r);
    return r;
  }
}

std::unique_ptr<ByteSource> Dearmored(ByteSource& armored, bool wholeFile) {
  return std::make_unique<ArmorSource>(armored, wholeFile);
}

SplitResult SplitSigned(ByteSource& in, const std::function<bool(const char*, size_t)>& sink,
                        const std::function<void(const SplitResult&)>& atText) {
  Splitter s{sink, &atText, {}};
  s.Packets(in, 0);
  return s.res;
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

static bool Armored(const std::string& head) {
  return head.rfind("-----BEGIN PGP", 0) == 0 || head.find("\n-----BEGIN PGP") != std::string::npos;
}

int FirstPacketTag(const std::string& head) {
  std::string bytes;
  if (Armored(head)) {
    StringSource s(head);
    ArmorSource a(s, false);
    char c;
    if (a.Read(&c, 1) != 1) return -1;
    bytes.push_back(c);
  } else {
    bytes = head.substr(0, 1);
  }
  return bytes.empty() ? -1 : PacketTag(static_cast<unsigned char>(bytes[0]));
}

std::optional<MessageStart> ReadMessageStart(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string head(65536, '\0');
  ssize_t n = pread(fd, head.data(), head.size(), 0);
  if (n < 0) {
    close(fd);
    return std::nullopt;
  }
  head.resize(static_cast<size_t>(n));
  MessageStart start;
  if (head.find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string::npos) {
    close(fd);
    start.message = start.clearSigned = true;
    return start;
  }
  MessageFile file(fd);
  // Stops at the first bytes of literal data: what came before it is all that is asked.
  SplitResult r = SplitSigned(file, [](const char*, size_t) { return false; });
  close(fd);
  // Packets a message can begin with: session keys, signatures, layers, a marker, the text.
  static const int kOpening[] = {1, 2, 3, 4, 8, 9, 10, 11, 18, 20};
  start.message =
      std::find(std::begin(kOpening), std::end(kOpening), r.firstTag) != std::end(kOpening);
  start.encrypted = r.encrypted;
  start.error = r.error;
  return start;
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

// The signatures of a clear-signed text: every armored signature block after its header, read
// through the file. A text signed by several keys may carry their signatures in one block or in
// a block each; gpg checks them all against the text, so all are kept.
std::optional<std::string> ClearSignedSignature(const std::string& path, std::string& err) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "Can't read '" + path + "': " + std::strerror(errno) + ".";
    return std::nullopt;
  }
  FdSource src(fd);
  constexpr size_t kArmorBound = 1 << 20;  // of signature armor in all
  std::string line, block;
  std::vector<std::string> blocks;
  size_t taken = 0;
  bool inText = false, inBlock = false;
  auto take = [&](const std::string& l) {
    if (l.rfind("-----BEGIN PGP SIGNED MESSAGE-----", 0) == 0) inText = true;
    if (!inText) return;
    if (l.rfind("-----BEGIN PGP SIGNATURE-----", 0) == 0) {
      inBlock = true;
      block.clear();
    }
    if (inBlock && taken < kArmorBound) {
      block += l + "\n";
      taken += l.size() + 1;
    }
    if (inBlock && l.rfind("-----END PGP SIGNATURE-----", 0) == 0) {
      inBlock = false;
      blocks.push_back(block);
    }
  };
  std::vector<char> buf(1 << 16);
  ssize_t r;
  while ((r = src.Read(buf.data(), buf.size())) > 0) {
    for (ssize_t i = 0; i < r; ++i) {
      if (buf[i] == '\n') {
        take(line);
        line.clear();
      } else if (line.size() < 4096) {
        line.push_back(buf[i]);
      }
    }
  }
  if (!line.empty()) take(line);
  close(fd);
  if (inBlock) blocks.push_back(block);  // cut short: it decodes to nothing
  std::string packets;
  for (const auto& b : blocks) {
    std::string decoded = DearmorText(b);
    if (decoded.empty() && blocks.size() > 1) {
      err = "A signature block of '" + path + "' is damaged; nothing was detached.";
      return std::nullopt;
    }
    packets += decoded;
  }
  return packets;
}

}  // namespace pgp
