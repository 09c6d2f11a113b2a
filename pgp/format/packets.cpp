#include "pgp/format/packets.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace pgp {
namespace {

// Enough for any run of session key packets and the start of what follows.
constexpr size_t kPeek = 64 * 1024;
// Inflated bytes looked at inside a compressed packet.
constexpr size_t kInflatePeek = 4096;

struct Header {
  int tag = -1;
  size_t headerLen = 0;
  uint64_t bodyLen = 0;
  bool toEnd = false;    // old-format indeterminate length
  bool partial = false;  // new-format partial body lengths
};

// The packet header at pos, or nothing when the bytes aren't one.
std::optional<Header> ReadHeader(const unsigned char* p, size_t n) {
  if (n < 1 || !(p[0] & 0x80)) return std::nullopt;
  Header h;
  if (p[0] & 0x40) {
    h.tag = p[0] & 0x3f;
    if (n < 2) return std::nullopt;
    unsigned c = p[1];
    if (c < 192) {
      h.headerLen = 2;
      h.bodyLen = c;
    } else if (c < 224) {
      if (n < 3) return std::nullopt;
      h.headerLen = 3;
      h.bodyLen = ((c - 192) << 8) + p[2] + 192;
    } else if (c == 255) {
      if (n < 6) return std::nullopt;
      h.headerLen = 6;
      h.bodyLen = (uint64_t{p[2]} << 24) | (p[3] << 16) | (p[4] << 8) | p[5];
    } else {
      h.headerLen = 2;
      h.bodyLen = uint64_t{1} << (c & 0x1f);
      h.partial = true;
    }
  } else {
    h.tag = (p[0] >> 2) & 0x0f;
    int lt = p[0] & 3;
    if (lt == 3) {
      h.headerLen = 1;
      h.toEnd = true;
    } else {
      size_t len = lt == 0 ? 1 : lt == 1 ? 2 : 4;
      if (n < 1 + len) return std::nullopt;
      h.headerLen = 1 + len;
      for (size_t i = 0; i < len; ++i) h.bodyLen = (h.bodyLen << 8) | p[1 + i];
    }
  }
  return h;
}

// The body of the packet at the start of data, as far as data holds it, with
// the chunk headers of partial lengths taken out.
std::string Body(const std::string& data, const Header& h) {
  const size_t n = data.size();
  size_t pos = h.headerLen;
  if (h.toEnd) return data.substr(pos);
  if (!h.partial)
    return data.substr(pos, static_cast<size_t>(std::min<uint64_t>(h.bodyLen, n - pos)));
  std::string out;
  uint64_t chunk = h.bodyLen;
  bool last = false;
  while (pos < n) {
    size_t take = static_cast<size_t>(std::min<uint64_t>(chunk, n - pos));
    out.append(data, pos, take);
    pos += take;
    if (last || pos >= n) break;
    auto c = static_cast<unsigned char>(data[pos]);
    last = true;
    if (c < 192) {
      chunk = c;
      pos += 1;
    } else if (c < 224) {
      if (pos + 1 >= n) break;
      chunk = ((c - 192) << 8) + static_cast<unsigned char>(data[pos + 1]) + 192;
      pos += 2;
    } else if (c == 255) {
      if (pos + 5 >= n) break;
      chunk = 0;
      for (int i = 1; i <= 4; ++i) chunk = (chunk << 8) | static_cast<unsigned char>(data[pos + i]);
      pos += 5;
    } else {
      chunk = uint64_t{1} << (c & 0x1f);
      pos += 1;
      last = false;
    }
  }
  return out;
}

// The first bytes a compressed packet's body inflates to; nothing when they are damaged. The
// old tool never wrote BZip2, so such a packet holds no old material.
std::string Inflate(const std::string& body) {
  if (!body.empty() && body[0] == 3) return "";
  bool damaged = false;
  std::string out = PeekDecompressed(body, kInflatePeek, &damaged);
  return damaged ? "" : out;
}

bool IsOldVersion(const std::string& body) {
  return !body.empty() && (body[0] == 2 || body[0] == 3);
}

Pgp2Kind Classify(const std::string& data, bool complete, int depth, std::string* signer) {
  auto p = reinterpret_cast<const unsigned char*>(data.data());
  auto h = ReadHeader(p, data.size());
  if (!h) return Pgp2Kind::None;
  std::string body = Body(data, *h);
  switch (h->tag) {
    case 5:
    case 6:
      return IsOldVersion(body) ? Pgp2Kind::Keys : Pgp2Kind::None;
    case 2: {
      if (!IsOldVersion(body)) return Pgp2Kind::None;
      // Version, 5, class, four bytes of time, then the signer's key ID.
      if (signer && body.size() >= 15 && body[1] == 5) {
        static const char hex[] = "0123456789ABCDEF";
        signer->clear();
        for (size_t i = 7; i < 15; ++i) {
          auto c = static_cast<unsigned char>(body[i]);
          *signer += hex[c >> 4];
          *signer += hex[c & 15];
        }
      }
      // Only signatures up to the end: a signature certificate of its own.
      size_t pos = 0;
      while (pos < data.size()) {
        auto next = ReadHeader(p + pos, data.size() - pos);
        if (!next || next->toEnd || next->partial) return Pgp2Kind::Signed;
        if (next->tag != 2) return Pgp2Kind::Signed;
        pos += next->headerLen + static_cast<size_t>(next->bodyLen);
      }
      return complete && pos == data.size() ? Pgp2Kind::DetachedSig : Pgp2Kind::Signed;
    }
    case 8:
      if (depth > 0) return Pgp2Kind::None;
      return Classify(Inflate(body), false, depth + 1, signer) == Pgp2Kind::None ? Pgp2Kind::None
                                                                                 : Pgp2Kind::Signed;
    case 1: {
      // Version 3, eight bytes of key ID, RSA (1 or 2).
      if (body.size() < 10 || body[0] != 3) return Pgp2Kind::None;
      int algo = static_cast<unsigned char>(body[9]);
      if (algo != 1 && algo != 2) return Pgp2Kind::None;
      size_t pos = 0;
      while (pos < data.size()) {
        auto next = ReadHeader(p + pos, data.size() - pos);
        if (!next) return Pgp2Kind::None;
        if (next->tag == 9) return Pgp2Kind::Message;
        if ((next->tag != 1 && next->tag != 3) || next->toEnd || next->partial)
          return Pgp2Kind::None;
        pos += next->headerLen + static_cast<size_t>(next->bodyLen);
      }
      return Pgp2Kind::None;
    }
    default:
      return Pgp2Kind::None;
  }
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::string ReadRange(int fd, off_t at, size_t n) {
  std::string buf(n, '\0');
  size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf.data() + got, n - got, at + static_cast<off_t>(got));
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  buf.resize(got);
  return buf;
}

}  // namespace

std::string PeekDecompressed(const std::string& body, size_t limit, bool* damaged) {
  if (damaged) *damaged = false;
  if (body.empty()) return "";
  int algo = static_cast<unsigned char>(body[0]);
  if (algo == 0) return body.substr(1);
  std::string out(limit, '\0');
  size_t got = 0;
  bool refused = false;
  if (algo == 1 || algo == 2) {
    z_stream z{};
    if (inflateInit2(&z, algo == 1 ? -15 : 15) != Z_OK) return "";
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data() + 1));
    z.avail_in = static_cast<uInt>(body.size() - 1);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_SYNC_FLUSH);
    refused = rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR;
    got = out.size() - z.avail_out;
    inflateEnd(&z);
  } else if (algo == 3) {
    bz_stream b{};
    if (BZ2_bzDecompressInit(&b, 0, 0) != BZ_OK) return "";
    b.next_in = const_cast<char*>(body.data() + 1);
    b.avail_in = static_cast<unsigned>(body.size() - 1);
    b.next_out = out.data();
    b.avail_out = static_cast<unsigned>(out.size());
    int rc = BZ2_bzDecompress(&b);
    refused = rc != BZ_OK && rc != BZ_STREAM_END;
    got = out.size() - b.avail_out;
    BZ2_bzDecompressEnd(&b);
  }
  if (damaged) *damaged = refused;
  out.resize(got);
  return out;
}

std::string DecodeArmor(const std::string& text, bool* complete) {
  if (complete) *complete = false;
  size_t at = text.rfind("-----BEGIN PGP ", 0) == 0 ? 0 : text.find("\n-----BEGIN PGP ");
  if (at == std::string::npos) return "";
  if (at) ++at;
  size_t pos = text.find('\n', at);
  // Armor headers end at the first empty line.
  while (pos != std::string::npos) {
    size_t next = text.find('\n', pos + 1);
    std::string line =
        text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find_first_not_of(" \t") == std::string::npos) break;
  }
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  while (pos != std::string::npos) {
    size_t next = text.find('\n', pos + 1);
    std::string line =
        text.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    if (line.rfind("-----END", 0) == 0 || line.rfind("=", 0) == 0) {
      if (complete) *complete = true;
      break;
    }
    for (char c : line) {
      int v = Base64Value(c);
      if (v < 0) continue;
      acc = (acc << 6) | static_cast<unsigned>(v);
      bits += 6;
      if (bits >= 8) {
        bits -= 8;
        out.push_back(static_cast<char>((acc >> bits) & 0xff));
      }
    }
  }
  return out;
}

Pgp2Kind ClassifyPackets(const std::string& bytes, bool complete, std::string* signerKeyId) {
  return Classify(bytes, complete, 0, signerKeyId);
}

Pgp2Kind ClassifyFile(const std::string& path, std::string* signerKeyId) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Pgp2Kind::None;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return Pgp2Kind::None;
  }
  std::string head = ReadRange(fd, 0, kPeek);
  bool whole = static_cast<uint64_t>(st.st_size) <= head.size();
  Pgp2Kind kind = Pgp2Kind::None;
  if (!head.empty() && (static_cast<unsigned char>(head[0]) & 0x80)) {
    kind = Classify(head, whole, 0, signerKeyId);
  } else if (head.find("-----BEGIN PGP SIGNED MESSAGE-----") != std::string::npos) {
    // The signature of a clear-signed text stands at its end.
    off_t from =
        st.st_size > static_cast<off_t>(kPeek) ? st.st_size - static_cast<off_t>(kPeek) : 0;
    std::string tail = whole ? head : ReadRange(fd, from, kPeek);
    size_t sig = tail.rfind("-----BEGIN PGP SIGNATURE-----");
    if (sig != std::string::npos &&
        ClassifyPackets(DecodeArmor(tail.substr(sig)), true, signerKeyId) != Pgp2Kind::None)
      kind = Pgp2Kind::Signed;
  } else {
    bool complete = false;
    std::string bin = DecodeArmor(head, &complete);
    if (!bin.empty()) kind = Classify(bin, complete, 0, signerKeyId);
  }
  close(fd);
  return kind;
}

KeyBlocks ScanKeyBlocks(const std::string& path) {
  KeyBlocks res;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return res;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return res;
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t pos = 0;
  std::optional<uint64_t> v3Start;
  auto closeBlock = [&](uint64_t end) {
    if (v3Start) res.v3Ranges.emplace_back(*v3Start, end);
    v3Start.reset();
  };
  bool ok = true;
  while (pos < size) {
    std::string hb = ReadRange(fd, static_cast<off_t>(pos), 7);
    auto h = ReadHeader(reinterpret_cast<const unsigned char*>(hb.data()), hb.size());
    if (!h || h->toEnd || h->partial || pos + h->headerLen + h->bodyLen > size) {
      ok = false;
      break;
    }
    if (h->tag == 6 || h->tag == 5) {
      closeBlock(pos);
      std::string version = hb.substr(h->headerLen, 1);
      if (IsOldVersion(version)) {
        ++res.v3;
        v3Start = pos;
      } else {
        ++res.modern;
      }
    }
    pos += h->headerLen + h->bodyLen;
  }
  closeBlock(pos);
  close(fd);
  res.ok = ok && res.v3 + res.modern > 0;
  return res;
}

}  // namespace pgp
