#include "pgp/format/key_listing.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "pgp/format/packets.h"

namespace pgp {
namespace {

// The fields of one listing line, as views into it; a listing of a big keyring has tens of
// thousands of lines, so nothing is copied until a field is kept.
struct Fields {
  static constexpr size_t kMax = 21;
  std::string_view f[kMax];
  size_t n = 0;
  explicit Fields(std::string_view line) {
    size_t start = 0;
    while (n < kMax) {
      size_t c = line.find(':', start);
      f[n++] = line.substr(start, c == std::string_view::npos ? std::string_view::npos : c - start);
      if (c == std::string_view::npos) break;
      start = c + 1;
    }
  }
  std::string_view operator[](size_t i) const { return i < n ? f[i] : std::string_view(); }
};

// The listing escapes colons, backslashes and control characters as \xHH, and a few controls
// as C does (\n, \r, \f, \v, \b, \0).
std::string Unescape(std::string_view s) {
  static constexpr std::string_view kLetters = "nrfvb0", kControls{"\n\r\f\v\b\0", 6};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const size_t letter =
        i + 1 < s.size() && s[i] == '\\' ? kLetters.find(s[i + 1]) : kLetters.npos;
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x') {
      out.push_back(
          static_cast<char>(std::strtol(std::string(s.substr(i + 2, 2)).c_str(), nullptr, 16)));
      i += 3;
    } else if (letter != kLetters.npos) {
      out.push_back(kControls[letter]);
      ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Field(const Fields& f, size_t i) { return std::string(f[i]); }
long Number(const Fields& f, size_t i) {
  long v = 0;
  std::string_view s = f[i];
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}
char Letter(const Fields& f, size_t i) {
  std::string_view s = f[i];
  return s.empty() ? '-' : s[0];
}

}  // namespace

bool IsKeyringHead(std::string_view head) {
  if (head.size() >= 12 && head.substr(8, 4) == "KBXf") return true;
  // A key block starts with a public key packet (tag 6), in old or new format.
  return !head.empty() && PacketTag(static_cast<unsigned char>(head[0])) == 6;
}

std::vector<KeyInfo> ParseColonListing(const std::string& text) {
  std::vector<KeyInfo> keys;
  enum { None, Primary, Sub } last = None;
  size_t start = 0;
  const std::string_view all(text);
  while (start < all.size()) {
    size_t nl = all.find('\n', start);
    std::string_view line =
        all.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? all.size() : nl + 1;
    Fields f(line);
    const std::string_view type = f[0];
    if (type == "pub" || type == "sec") {
      KeyInfo k;
      k.validity = Letter(f, 1);
      k.bits = static_cast<int>(Number(f, 2));
      k.algo = static_cast<int>(Number(f, 3));
      k.keyId = Field(f, 4);
      k.created = Number(f, 5);
      k.ownerTrust = Letter(f, 8);
      k.caps = Field(f, 11);
      k.curve = Field(f, 16);
      k.hasSecret = type == "sec";
      keys.push_back(std::move(k));
      last = Primary;
    } else if (keys.empty()) {
      continue;
    } else if (type == "fpr") {
      if (last == Primary && keys.back().fingerprint.empty()) keys.back().fingerprint = Field(f, 9);
    } else if (type == "grp") {
      if (last == Primary && keys.back().keygrip.empty()) keys.back().keygrip = Field(f, 9);
      if (last == Sub && keys.back().subkeys.back().keygrip.empty())
        keys.back().subkeys.back().keygrip = Field(f, 9);
    } else if (type == "uid") {
      UserId u;
      u.validity = Letter(f, 1);
      u.text = Unescape(f[9]);
      keys.back().uids.push_back(std::move(u));
    } else if (type == "sub" || type == "ssb") {
      SubKey s;
      s.validity = Letter(f, 1);
      s.bits = static_cast<int>(Number(f, 2));
      s.keyId = Field(f, 4);
      s.created = Number(f, 5);
      s.caps = Field(f, 11);
      keys.back().subkeys.push_back(std::move(s));
      last = Sub;
    } else if ((type == "sig" || type == "rev") && last == Primary && !keys.back().uids.empty()) {
      Signature s;
      s.keyId = Field(f, 4);
      s.created = Number(f, 5);
      s.signer = Unescape(f[9]);
      s.revocation = type == "rev";
      keys.back().uids.back().sigs.push_back(std::move(s));
    }
  }
  return keys;
}

namespace {

// Bits of the curves whose size the colon listing gives; other curves are read from it.
int CurveBits(std::string_view curve) {
  static const std::pair<std::string_view, int> kCurves[] = {
      {"ed25519", 255},         {"cv25519", 255},         {"nistp256", 256},
      {"nistp384", 384},        {"nistp521", 521},        {"brainpoolP256r1", 256},
      {"brainpoolP384r1", 384}, {"brainpoolP512r1", 512}, {"secp256k1", 256}};
  for (const auto& [name, bits] : kCurves)
    if (curve == name) return bits;
  return 0;
}

// "rsa2048", "dsa1024", "elg2048" or a curve's name: its bits, 0 when not known.
int AlgoBits(std::string_view algo) {
  for (std::string_view prefix : {"rsa", "dsa", "elg"}) {
    if (algo.substr(0, 3) != prefix || algo.size() == 3) continue;
    int bits = 0;
    auto [end, ec] = std::from_chars(algo.data() + 3, algo.data() + algo.size(), bits);
    return ec == std::errc() && end == algo.data() + algo.size() ? bits : 0;
  }
  return CurveBits(algo);
}

bool IsHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

// "2026-12-25" as the Unix time of that day's start in UTC; -1 when it is no date.
long DayStart(std::string_view d) {
  int y = 0, m = 0, day = 0;
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return -1;
  auto num = [&d](size_t at, size_t n, int& v) {
    auto [end, ec] = std::from_chars(d.data() + at, d.data() + at + n, v);
    return ec == std::errc() && end == d.data() + at + n;
  };
  if (!num(0, 4, y) || !num(5, 2, m) || !num(8, 2, day) || m < 1 || m > 12 || day < 1) return -1;
  struct tm t = {};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = day;
  return static_cast<long>(timegm(&t));
}

// "pub   ed25519/7F46DFBAA10868E6 2026-12-25 [SC] [expires: 2027-01-01]": false when the line
// is not of that form. rest is what follows the date.
bool KeyLine(std::string_view line, int& bits, std::string& keyId, long& created,
             std::string_view& rest) {
  if (line.size() < 6 || line.substr(3, 3) != "   ") return false;
  size_t slash = line.find('/', 6);
  if (slash == std::string_view::npos || line.size() < slash + 28 || line[slash + 17] != ' ')
    return false;
  bits = AlgoBits(line.substr(6, slash - 6));
  keyId = std::string(line.substr(slash + 1, 16));
  created = DayStart(line.substr(slash + 18, 10));
  rest = line.substr(slash + 28);
  return bits > 0 && IsHex(keyId) && created >= 0;
}

// The bracketed notes after a primary key's date: its usage, then at most an expiry.
bool PrimaryNotes(std::string_view rest, KeyInfo& k) {
  bool usage = true;
  while (!rest.empty()) {
    size_t close = rest.find(']');
    if (rest.substr(0, 2) != " [" || close == std::string_view::npos) return false;
    std::string_view note = rest.substr(2, close - 2);
    rest.remove_prefix(close + 1);
    if (usage && std::all_of(note.begin(), note.end(), [](char c) { return c >= 'A' && c <= 'Z'; }))
      usage = false;
    else if (note.substr(0, 9) == "expired: ")
      k.validity = 'e';
    else if (note.substr(0, 9) != "expires: ")
      return false;  // revoked (the colon listing puts an invalid key first), or unknown
  }
  return true;
}

// The bracketed notes after a subkey's date: its usage, then at most a revocation or an expiry.
bool SubkeyNotes(std::string_view rest, SubKey& s) {
  bool usage = true, dated = false;
  while (!rest.empty()) {
    size_t close = rest.find(']');
    if (rest.substr(0, 2) != " [" || close == std::string_view::npos || dated) return false;
    std::string_view note = rest.substr(2, close - 2);
    rest.remove_prefix(close + 1);
    if (usage &&
        std::all_of(note.begin(), note.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) {
      usage = false;
      continue;
    }
    dated = true;
    if (note.substr(0, 9) == "revoked: ")
      s.validity = 'r';
    else if (note.substr(0, 9) == "expired: ")
      s.validity = 'e';
    else if (note.substr(0, 9) != "expires: ")
      return false;
  }
  return true;
}

// A user ID line: the text starts in column 31, after blanks or a bracketed validity.
bool UidLine(std::string_view line, KeyInfo& k) {
  constexpr size_t kText = 31;
  if (line.size() < kText) return false;
  std::string_view pad = line.substr(3, kText - 3);
  size_t mark = pad.find_first_not_of(' ');
  if (mark != std::string_view::npos && (pad[mark] != '[' || pad.substr(pad.size() - 2) != "] "))
    return false;
  std::string_view text = line.substr(kText);
  // Escapes and bytes beyond ASCII are shown differently in the two listings; a photo ID is
  // a bracketed note here.
  for (unsigned char c : text)
    if (c == '\\' || c < 0x20 || c >= 0x7f) return false;
  if (!text.empty() && text.front() == '[' && text.back() == ']') return false;
  UserId u;
  u.text = std::string(text);
  k.uids.push_back(std::move(u));
  return true;
}

bool PlainLine(std::string_view line, KeyInfo& k) {
  std::string_view rest;
  if (line.empty()) return true;
  if (line.substr(0, 3) == "pub")
    return k.keyId.empty() && KeyLine(line, k.bits, k.keyId, k.created, rest) &&
           PrimaryNotes(rest, k);
  if (line.substr(0, 3) == "uid") return UidLine(line, k);
  if (line.substr(0, 3) == "sub") {
    SubKey s;
    if (!KeyLine(line, s.bits, s.keyId, s.created, rest) || !SubkeyNotes(rest, s)) return false;
    k.subkeys.push_back(std::move(s));
    return true;
  }
  std::string_view grip = line.substr(std::min<size_t>(16, line.size()));
  if (line.substr(0, 16) == "      Keygrip = " && grip.size() == 40 && IsHex(grip)) {
    std::string& to = k.subkeys.empty() ? k.keygrip : k.subkeys.back().keygrip;
    if (!to.empty()) return false;
    to = std::string(grip);
    return true;
  }
  std::string_view fpr = line.substr(std::min<size_t>(6, line.size()));
  if (line.substr(0, 6) != "      " || fpr.size() != 40 || !IsHex(fpr)) return false;
  // The primary key's fingerprint, under its line.
  if (!k.fingerprint.empty() || !k.uids.empty() || !k.subkeys.empty()) return false;
  k.fingerprint = std::string(fpr);
  return true;
}

}  // namespace

std::vector<std::string> PlainListingOptions() {
  return {"--keyid-format",
          "long",
          "--display-charset",
          "utf-8",
          "--list-options",
          "no-show-uid-validity,show-unusable-uids,show-unusable-subkeys,show-usage,"
          "no-show-photos,no-show-keyring,no-show-policy-urls,no-show-notations,"
          "no-show-keyserver-urls,no-show-sig-expire,no-show-sig-subpackets"};
}

PlainKey ParsePlainKey(std::string_view block) {
  PlainKey p;
  p.certain = true;
  size_t start = 0;
  while (start < block.size()) {
    size_t nl = block.find('\n', start);
    std::string_view line = block.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? block.size() : nl + 1;
    if (!PlainLine(line, p.key)) p.certain = false;
  }
  if (p.key.keyId.empty() || p.key.fingerprint.size() != 40 ||
      p.key.fingerprint.compare(24, 16, p.key.keyId) != 0)
    p.certain = false;
  return p;
}

std::set<std::string> DisabledKeys(std::string_view ownertrust) {
  std::set<std::string> out;
  size_t start = 0;
  while (start < ownertrust.size()) {
    size_t nl = ownertrust.find('\n', start);
    Fields f(ownertrust.substr(start, nl == std::string_view::npos ? nl : nl - start));
    start = nl == std::string_view::npos ? ownertrust.size() : nl + 1;
    // The trust database keeps "disabled" as a flag bit of the owner trust.
    if (f.n >= 2 && !f[0].empty() && f[0][0] != '#' && (Number(f, 1) & 128))
      out.insert(Field(f, 0));
  }
  return out;
}

namespace {

// SHA-1, for the fingerprints of version 4 keys.
std::string Sha1Hex(std::string_view data) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, data.size(), reinterpret_cast<const uint8_t*>(data.data()));
  uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  return HexBytes(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// The public value of a version 4 key packet that tells the key apart (as AgentPublicValues
// gives it): the modulus of RSA, y of DSA and Elgamal, the point of a curve.
std::string KeyPublicValue(std::string_view body) {
  if (body.size() < 6 || body[0] != 4) return "";
  const int algo = static_cast<unsigned char>(body[5]);
  size_t pos = 6, skip = 0;
  if (algo == 18 || algo == 19 || algo == 22)
    pos += 1 + static_cast<unsigned char>(body.size() > 6 ? body[6] : 0);  // the curve's OID
  else if (algo == 16 || algo == 20)
    skip = 2;
  else if (algo == 17)
    skip = 3;
  else if (algo > 3)
    return "";
  for (size_t i = 0;; ++i) {
    if (pos + 2 > body.size()) return "";
    size_t len =
        ((static_cast<unsigned char>(body[pos]) << 8 | static_cast<unsigned char>(body[pos + 1])) +
         7) /
        8;
    if (pos + 2 + len > body.size()) return "";
    std::string_view v = body.substr(pos + 2, len);
    if (i == skip) {
      size_t zeros = v.find_first_not_of('\0');
      return zeros == std::string_view::npos ? "" : std::string(v.substr(zeros));
    }
    pos += 2 + len;
  }
}

}  // namespace

std::optional<OldKeyNames> V3KeyNames(std::string_view body) {
  // version, creation time, validity days, algorithm, then the MPIs n and e
  if (body.size() < 8 || (body[0] != 2 && body[0] != 3)) return std::nullopt;
  std::string_view mpis[2];
  size_t pos = 8;
  for (auto& v : mpis) {
    if (pos + 2 > body.size()) return std::nullopt;
    size_t bits =
        static_cast<unsigned char>(body[pos]) << 8 | static_cast<unsigned char>(body[pos + 1]);
    size_t len = (bits + 7) / 8;
    if (pos + 2 + len > body.size()) return std::nullopt;
    v = body.substr(pos + 2, len);
    pos += 2 + len;
  }
  if (mpis[0].size() < 8) return std::nullopt;
  md5_ctx ctx;
  md5_init(&ctx);
  for (auto v : mpis) md5_update(&ctx, v.size(), reinterpret_cast<const uint8_t*>(v.data()));
  uint8_t digest[MD5_DIGEST_SIZE];
  md5_digest(&ctx, sizeof digest, digest);
  return OldKeyNames{HexBytes(std::string(mpis[0].substr(mpis[0].size() - 8))),
                     HexBytes(std::string(reinterpret_cast<const char*>(digest), sizeof digest))};
}

std::optional<KeyNames> V4KeyNames(std::string_view body) {
  if (body.size() < 6 || body[0] != 4 || body.size() > 0xffff) return std::nullopt;
  const size_t n = body.size();
  KeyNames names;
  names.keyId = Sha1Hex(std::string("\x99", 1) + static_cast<char>(n >> 8) +
                        static_cast<char>(n & 0xff) + std::string(body))
                    .substr(24);
  const int algo = static_cast<unsigned char>(body[5]);
  if (algo >= 1 && algo <= 3) {
    // The agent hashes the modulus as a positive number: a zero byte before a high bit.
    std::string modulus = KeyPublicValue(body);
    if (!modulus.empty())
      names.keygrip = Sha1Hex(
          (static_cast<unsigned char>(modulus[0]) & 0x80 ? std::string(1, '\0') : "") + modulus);
  }
  return names;
}

namespace {

// One length-prefixed atom of a canonical S-expression ("7:Ed25519") at pos, moved past it.
bool Atom(std::string_view s, size_t& pos, std::string_view& atom) {
  size_t colon = s.find(':', pos);
  if (colon == std::string_view::npos || colon == pos || colon - pos > 9) return false;
  size_t len = 0;
  for (size_t i = pos; i < colon; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    len = len * 10 + static_cast<size_t>(s[i] - '0');
  }
  if (s.size() - colon - 1 < len) return false;
  atom = s.substr(colon + 1, len);
  pos = colon + 1 + len;
  return true;
}

// "(10:public-key(3:ecc(5:curve7:Ed25519)(1:q33:...)))": the value that tells the key apart.
std::string PublicValue(std::string_view s) {
  size_t pos = 0;
  std::string_view head, algo;
  if (s.substr(0, 1) != "(" || !Atom(s, ++pos, head) || head != "public-key" ||
      s.substr(pos, 1) != "(" || !Atom(s, ++pos, algo))
    return "";
  const std::string_view want = algo == "ecc" ? "q" : algo == "rsa" ? "n" : "y";
  while (s.substr(pos, 1) == "(") {
    std::string_view name, value;
    if (!Atom(s, ++pos, name) || !Atom(s, pos, value)) return "";
    while (s.substr(pos, 1) != ")") {
      std::string_view more;
      if (!Atom(s, pos, more)) return "";
    }
    ++pos;
    if (name != want) continue;
    size_t zeros = value.find_first_not_of('\0');
    return zeros == std::string_view::npos ? "" : std::string(value.substr(zeros));
  }
  return "";
}

// Assuan data lines escape '%', CR and LF as %XX.
void AppendData(std::string& to, std::string_view line) {
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '%' && i + 2 < line.size()) {
      to.push_back(
          static_cast<char>(std::strtol(std::string(line.substr(i + 1, 2)).c_str(), nullptr, 16)));
      i += 2;
    } else {
      to.push_back(line[i]);
    }
  }
}

}  // namespace

std::optional<std::set<std::string>> AgentPublicValues(std::string_view out, size_t asked) {
  std::set<std::string> values;
  std::string data;
  size_t answers = 0, start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    std::string_view line = out.substr(start, nl == std::string_view::npos ? nl : nl - start);
    start = nl == std::string_view::npos ? out.size() : nl + 1;
    if (line.substr(0, 2) == "D ") AppendData(data, line.substr(2));
    if (line != "OK" && line.substr(0, 4) != "ERR ") continue;
    std::string value = line == "OK" ? PublicValue(data) : "";
    if (value.empty()) return std::nullopt;
    values.insert(std::move(value));
    data.clear();
    ++answers;
  }
  if (answers != asked) return std::nullopt;
  return values;
}

KeyboxBlob ReadKeyboxBlob(std::string_view blob) {
  auto u8 = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(blob[i])); };
  auto be16 = [&](size_t i) { return u8(i) << 8 | u8(i + 1); };
  auto be32 = [&](size_t i) { return be16(i) << 16 | be16(i + 2); };
  KeyboxBlob out;
  if (blob.size() < 6 || be32(0) != blob.size()) return out;
  const uint32_t type = u8(4);
  // 0 a deleted key's place, 1 the file's header, 3 an X.509 certificate.
  if (type == 0 || type == 1 || type == 3) {
    out.kind = KeyboxBlob::Passed;
    return out;
  }
  // Then the flags (bit 1: ephemeral), and where the key block lies in the blob.
  if (type != 2 || blob.size() < 20 || (be16(6) & 2)) return out;
  const uint32_t at = be32(8), size = be32(12);
  if (at > blob.size() || size > blob.size() - at) return out;
  out.kind = KeyboxBlob::Keys;
  out.keyBlock = blob.substr(at, size);
  return out;
}

void KeyScanner::Feed(const char* data, size_t n) {
  if (!good_) return;
  pending_.append(data, n);
  size_t at = 0;
  while (good_ && pending_.size() - at >= 2) {
    const auto* p = reinterpret_cast<const unsigned char*>(pending_.data() + at);
    const size_t have = pending_.size() - at;
    if (PacketTag(p[0]) < 0) {
      good_ = false;
      break;
    }
    const auto h = ReadPacketHeader(p, have);
    if (!h) break;  // the header goes on in bytes still to come
    // Keyrings never use partial or open-ended lengths.
    if (h->partial || h->toEnd) {
      good_ = false;
      break;
    }
    if (have - h->headerLen < h->bodyLen) break;
    const size_t head = h->headerLen, len = static_cast<size_t>(h->bodyLen);
    Packet(h->tag, std::string_view(pending_).substr(at + head, len));
    at += head + len;
  }
  pending_.erase(0, at);
}

void KeyScanner::Packet(int tag, std::string_view body) {
  if (tag == 6) {
    EndKey();
    key_.emplace();
    const size_t n = body.size();
    key_->fingerprint = Sha1Hex(std::string("\x99", 1) + static_cast<char>(n >> 8) +
                                static_cast<char>(n & 0xff) + std::string(body));
  }
  if (!key_) return;
  if ((tag == 6 || tag == 14) && !key_->own) key_->own = values_.count(KeyPublicValue(body)) > 0;
  if (tag == 13)
    for (unsigned char c : body)
      if (c < 0x20 || c >= 0x7f || c == '\\') key_->plainUids = false;
}

void KeyScanner::EndKey() {
  if (key_) onKey_(std::move(*key_));
  key_.reset();
}

bool KeyScanner::Finish() {
  EndKey();
  return good_ && pending_.empty();
}

std::string FormatDate(long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tmv;
  gmtime_r(&tt, &tmv);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tmv);
  return buf;
}

std::string FormatFingerprint(const std::string& fpr) {
  std::string out;
  for (size_t i = 0; i < fpr.size(); i += 4) {
    if (i) out += (i == fpr.size() / 2) ? "  " : " ";
    out += fpr.substr(i, 4);
  }
  return out;
}

}  // namespace pgp
