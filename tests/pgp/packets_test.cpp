// Packet headers and signature subpackets, on hand-made packet bytes.
#include "pgp/format/packets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace pgp {
namespace {

std::string Old(int tag, const std::string& body) {
  return std::string(1, static_cast<char>(0x80 | (tag << 2))) + static_cast<char>(body.size()) +
         body;
}
// A signature packet of the given version; only its framing is read.
std::string Sig(int version) { return Old(2, std::string(1, static_cast<char>(version)) + "rest"); }
std::string New(int tag, const std::string& body) {
  return std::string(1, static_cast<char>(0xc0 | tag)) + static_cast<char>(body.size()) + body;
}
// Every length form of both header formats, whole and cut short, through the one decoder that
// the readers of memory and of streams share.
TEST(Packets, HeadersOfEveryLengthForm) {
  const std::string body300(300, 'b'), body70000(70000, 'c');
  struct Case {
    const char* name;
    std::string bytes;
    int tag;           // -1: no header
    std::string body;  // as far as the bytes hold it
    size_t end;
  } cases[] = {
      {"old, one length byte", Old(2, "sig") + "next", 2, "sig", 5},
      {"old, two length bytes", "\x99\x01\x2c" + body300, 6, body300, 303},
      {"old, four length bytes", std::string("\xa2\x00\x01\x11\x70", 5) + body70000, 8, body70000,
       70005},
      {"old, to the end", "\xaf" + std::string("all of it"), 11, "all of it", 10},
      {"new, one length byte", New(11, "lit") + "x", 11, "lit", 5},
      {"new, two length bytes", "\xcb\xc0\x6c" + body300, 11, body300, 303},
      {"new, five length bytes", std::string("\xcb\xff\x00\x00\x01\x2c", 6) + body300, 11, body300,
       306},
      {"new, partial chunks", "\xcb\xe1" + std::string("ab") + "\x03" + "cde" + "tail", 11, "abcde",
       8},
      {"body cut short", Old(2, "signature").substr(0, 6), 2, "sign", 6},
      {"two-byte length cut short", "\xcb\xc0", -1, "", 0},
      {"five-byte length cut short", "\xcb\xff\x00\x00", -1, "", 0},
      {"old length cut short", "\x99\x01", -1, "", 0},
      {"no packet tag bit", "\x40\x01x", -1, "", 0},
  };
  for (const auto& c : cases) {
    auto p = PacketAt(c.bytes, 0);
    const auto* bytes = reinterpret_cast<const unsigned char*>(c.bytes.data());
    EXPECT_EQ(ReadPacketHeader(bytes, c.bytes.size()).has_value(), c.tag >= 0) << c.name;
    if (c.tag < 0) {
      EXPECT_FALSE(p) << c.name;
      continue;
    }
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(p->tag, c.tag) << c.name;
    EXPECT_EQ(p->body, c.body) << c.name;
    EXPECT_EQ(p->end, c.end) << c.name;
  }
}

// Subpacket areas with every length form, and areas that end in a broken one: what comes before
// the break is read, and whole says whether the area ended cleanly.
TEST(Packets, SubpacketsOfEveryLengthForm) {
  // A subpacket's length counts its type byte as well, so 299 bytes of data make a length of 300
  // and 69999 make 70000.
  const std::string data300(299, 'n'), data70000(69999, 'z');
  const std::string issuer = std::string("\x09\x10", 2) + "ABCDEFGH";              // 1-byte length
  // The type byte 82 must be read as type 2 with the critical bit taken off, as the table below
  // expects.
  const std::string critical = std::string("\x05\x82\x00\x00\x00\x01", 6);         // bit 7 set
  const std::string notation = std::string("\xc0\x6c\x14", 3) + data300;           // 2-byte: 300
  const std::string big = std::string("\xff\x00\x01\x11\x70\x14", 6) + data70000;  // 5-byte
  // A length of zero leaves no room for even the type, so reading stops there: the sound subpacket
  // after it must not show up in the result.
  struct Case {
    const char* name;
    std::string area;
    std::vector<std::pair<int, size_t>> read;  // type and size of each data read
    bool whole;
  } cases[] = {
      {"empty", "", {}, true},
      {"three forms",
       issuer + critical + notation + big,
       {{16, 8}, {2, 4}, {20, 299}, {20, 69999}},
       true},
      {"zero length", issuer + std::string(1, '\0') + critical, {{16, 8}}, false},
      {"runs past the area",
       issuer + "\x20\x10"
                "short",
       {{16, 8}},
       false},
      {"two-byte length cut", issuer + "\xc0", {{16, 8}}, false},
      {"five-byte length cut", issuer + std::string("\xff\x00\x00", 3), {{16, 8}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as the opposite of the answer expected, so the check fails if Subpackets leaves it
    // unset.
    bool whole = !c.whole;
    const auto got = Subpackets(c.area, &whole);
    // Stops here when the counts differ, since the loop uses one index for both lists.
    ASSERT_EQ(got.size(), c.read.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.read[i].first);
      EXPECT_EQ(got[i].data.size(), c.read[i].second);
    }
    EXPECT_EQ(whole, c.whole);
  }
  // The second argument can be left out, and the data comes without the type byte.
  EXPECT_EQ(Subpackets(issuer)[0].data, "ABCDEFGH");
}

// A two-byte length header, for bodies of up to 64 KB.
std::string Old2(int tag, const std::string& body) {
  return std::string(1, static_cast<char>(0x80 | (tag << 2) | 1)) +
         static_cast<char>(body.size() >> 8) + static_cast<char>(body.size() & 0xff) + body;
}

// The key blocks of keyring files written here, and where each stops being a keyring.
TEST(Packets, KeyRingWalkSaysWhereTheRingStopsBeingOne) {
  // Version 3, time, validity, RSA, then n (64 bits, so that all of it is the key id) and e.
  const std::string keyBody =
      std::string("\x03\0\0\0\0\0\0\x01\0\x40", 10) + "ABCDEFGH" + std::string("\0\x05\x11", 3);
  const std::string key = Old(6, keyBody) + Old(13, "Al") + Sig(3);
  const std::string secret = Old(5, keyBody + std::string(1, '\0')) + Old(13, "Al");
  struct Case {
    const char* name;
    std::string bytes;
    size_t blocks;
    bool ok;
    std::string fault;  // empty: none
    uint64_t faultAt;
  } cases[] = {
      {"one key", key, 1, true, "", 0},
      {"two keys", key + key, 2, true, "", 0},
      {"cut inside the last packet", (key + key).substr(0, key.size() * 2 - 3), 2, false,
       "the file ends inside the packet that begins there", key.size() * 2 - Sig(3).size()},
      {"cut inside a header", key + Old2(13, "x").substr(0, 2), 1, false,
       "the file ends inside the packet that begins there", key.size()},
      {"a byte between keys", key + "\x01" + key, 1, false, "no packet begins there", key.size()},
      {"a keybox", std::string("\0\0\0\x20\x01\x02\0\0KBXf", 12), 0, false,
       "no packet begins there", 0},
      {"armor", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n", 0, false, "no packet begins there", 0},
      {"a user id first", Old(13, "Al") + key, 1, true,
       "the packet there is not a key, and a key ring begins with one", 0},
      {"text data after a key", key + Old(11, "b\0\0\0\0\0hi") + key, 2, true,
       "a packet that no key ring holds begins there", key.size()},
      {"empty", "", 0, false, "", 0},
  };
  char dir[] = "/tmp/packets-test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/ring.pgp";
  auto write = [&](const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.bytes);
    KeyBlocks b = ScanKeyBlocks(path);
    EXPECT_EQ(b.blocks.size(), c.blocks);
    EXPECT_EQ(b.ok, c.ok);
    EXPECT_EQ(b.fault, c.fault);
    if (!c.fault.empty()) {
      EXPECT_EQ(b.faultAt, c.faultAt);
    }
  }
  // What each block holds: its place, its key id, its kind and its longest user id.
  write(key + secret + Old(6, std::string("\x04rest", 5)) + Old2(13, std::string(3000, 'u')));
  KeyBlocks b = ScanKeyBlocks(path);
  ASSERT_EQ(b.blocks.size(), 3u);
  EXPECT_EQ(b.blocks[0].begin, 0u);
  EXPECT_EQ(b.blocks[0].end, key.size());
  EXPECT_EQ(b.blocks[1].begin, key.size());
  EXPECT_EQ(b.blocks[0].keyId, "4142434445464748");
  EXPECT_EQ(b.blocks[1].keyId, "4142434445464748");
  EXPECT_TRUE(b.blocks[0].v3 && !b.blocks[0].secret);
  EXPECT_TRUE(b.blocks[1].v3 && b.blocks[1].secret);
  EXPECT_FALSE(b.blocks[2].v3);
  EXPECT_EQ(b.blocks[2].keyId, "");
  EXPECT_EQ(b.blocks[0].longestUid, 2u);
  EXPECT_EQ(b.blocks[2].longestUid, 3000u);
  EXPECT_EQ(b.v3, 2);
  EXPECT_EQ(b.modern, 1);
  std::remove(path.c_str());
  rmdir(dir);
}

}  // namespace
}  // namespace pgp
