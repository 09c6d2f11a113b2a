// Packet headers and signature subpackets, on hand-made packet bytes.
#include "pgp/format/packets.h"

#include <gtest/gtest.h>

namespace pgp {
namespace {

std::string Old(int tag, const std::string& body) {
  return std::string(1, static_cast<char>(0x80 | (tag << 2))) + static_cast<char>(body.size()) +
         body;
}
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
  const std::string data300(299, 'n'), data70000(69999, 'z');
  const std::string issuer = std::string("\x09\x10", 2) + "ABCDEFGH";              // 1-byte length
  const std::string critical = std::string("\x05\x82\x00\x00\x00\x01", 6);         // bit 7 set
  const std::string notation = std::string("\xc0\x6c\x14", 3) + data300;           // 2-byte: 300
  const std::string big = std::string("\xff\x00\x01\x11\x70\x14", 6) + data70000;  // 5-byte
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
    bool whole = !c.whole;
    const auto got = Subpackets(c.area, &whole);
    ASSERT_EQ(got.size(), c.read.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].type, c.read[i].first);
      EXPECT_EQ(got[i].data.size(), c.read[i].second);
    }
    EXPECT_EQ(whole, c.whole);
  }
  EXPECT_EQ(Subpackets(issuer)[0].data, "ABCDEFGH");
}

}  // namespace
}  // namespace pgp
