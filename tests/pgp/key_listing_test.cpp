/*
 * Checks, on hand-written input and with no gpg run, the readers that turn gpg's listings,
 * gpg-agent's answers and raw keyring bytes into key records. The colon listing is read in full,
 * while the plain listing, the key packets, the agent's answers and the keybox blobs must also
 * report input they can't vouch for, so many cases here expect a refusal. KeyPacket, Sha1Hex and
 * Blob build binary input or expected values from the formats' own layouts. The tests share no
 * changing state and can run in any order.
 */
#include "pgp/format/key_listing.h"

#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

namespace pgp {
namespace {

// Two primary keys: the first has one user ID and two subkeys, the second has neither. An fpr line
// belongs to the pub or sub line above it, and a sig line to the uid or sub it follows. The
// doubled backslash puts the four characters \x3a in the text, since a bare colon would end the
// field.
const char kListing[] =
    "tru::1:1797944847:0:3:1:5\n"
    "pub:f:255:22:52D11386BA1C68FE:1797944844:::u:::scESCD:::::ed25519:::0:\n"
    "fpr:::::::::86D8038B2B1251BF4F8D557C52D11386BA1C68FE:\n"
    "uid:f::::1797944844::ED61::Alice \\x3a Test <alice@example.org>::::::::::0:\n"
    "sig:::22:52D11386BA1C68FE:1797944844::::Alice \\x3a Test <alice@example.org>:13x::86D8:::8:\n"
    "sig:::22:005399581B3B431B:1797944900::::Bob <bob@example.org>:10x::3135:::8:\n"
    "sub:f:255:18:A71EF0534C913CD4:1797944844::::::e:::::cv25519::\n"
    "fpr:::::::::926F35C57F70177E3E60283FA71EF0534C913CD4:\n"
    "sig:::22:52D11386BA1C68FE:1797944844::::Alice:18x::86D8:::8:\n"
    "sub:r:255:18:B81EF0534C913CD5:1797944850::::::e:::::cv25519::\n"
    "fpr:::::::::A36F35C57F70177E3E60283FB81EF0534C913CD5:\n"
    "pub:r:255:22:005399581B3B431B:1797944844:::-:::sc:::::ed25519:::0:\n"
    "fpr:::::::::31352EB549E45060DF6620EE005399581B3B431B:\n";

TEST(ColonListing, ReadsKeysUserIdsAndSignatures) {
  auto keys = ParseColonListing(kListing);
  ASSERT_EQ(keys.size(), 2u);
  const KeyInfo& a = keys[0];
  // Three fpr lines stand under this key; one that simply kept the last would give the second
  // subkey's fingerprint.
  EXPECT_EQ(a.fingerprint, "86D8038B2B1251BF4F8D557C52D11386BA1C68FE");  // not the subkey's
  EXPECT_EQ(a.keyId, "52D11386BA1C68FE");
  EXPECT_EQ(a.ownerTrust, 'u');
  // Disabled comes from the capital D in the capabilities field, scESCD. The key's own letters are
  // s and c, so its ability to encrypt shows as the capital E; the second key has plain sc and no
  // subkey, and can't encrypt.
  EXPECT_TRUE(a.Disabled());
  EXPECT_TRUE(a.CanEncrypt());
  ASSERT_EQ(a.uids.size(), 1u);
  EXPECT_EQ(a.uids[0].text, "Alice : Test <alice@example.org>");
  // The subkey binding signature belongs to no user id.
  ASSERT_EQ(a.uids[0].sigs.size(), 2u);
  EXPECT_EQ(a.uids[0].sigs[1].keyId, "005399581B3B431B");
  EXPECT_EQ(a.uids[0].sigs[1].signer, "Bob <bob@example.org>");
  ASSERT_EQ(a.subkeys.size(), 2u);
  EXPECT_FALSE(a.subkeys[0].Revoked());
  EXPECT_TRUE(a.subkeys[1].Revoked());
  EXPECT_FALSE(a.Revoked()) << "a revoked subkey leaves its key as it was";
  EXPECT_TRUE(keys[1].Revoked());
  EXPECT_FALSE(keys[1].CanEncrypt());
}

// gpg's colon listing writes a few controls as C does and the rest, with ':' and '\', as \xHH;
// the user ID read back holds the bytes its key holds.
TEST(ColonListing, UserIdEscapesGiveBackTheRawBytes) {
  // The escapes stand in the listing as text, but \xc3 before the space is one raw byte, which
  // must pass through unchanged. \x5cn must become a backslash and an n: decoding the result a
  // second time would turn it into a newline.
  const std::string listing =
      "pub:-:255:22:52D11386BA1C68FE:1797944844:::-:::scSC:::::ed25519:::0:\n"
      "uid:-::::1797944844::ED61::C0 \\x01\\b\\x09\\n\\v\\f\\r\\x1b[2J\\0 \\x5cn \xc3 \\x3a"
      "::::::::::0:\n"
      "sig:::22:52D11386BA1C68FE:1797944844::::Back\\x5cslash \\x9b:13x::86D8:::8:\n";
  auto keys = ParseColonListing(listing);
  ASSERT_EQ(keys.size(), 1u);
  ASSERT_EQ(keys[0].uids.size(), 1u);
  // The length 22 is given because the text holds a NUL as its 15th byte, where a plain C string
  // would end.
  EXPECT_EQ(keys[0].uids[0].text, std::string("C0 \x01\b\t\n\v\f\r\x1b[2J\0 \\n \xc3 :", 22));
  ASSERT_EQ(keys[0].uids[0].sigs.size(), 1u);
  EXPECT_EQ(keys[0].uids[0].sigs[0].signer, "Back\\slash \x9b");
}

// Blocks of gpg's plain listing (with the options PlainListingOptions gives) and whether they can
// stand for the colon listing.
TEST(PlainListing, ReadsWhatItCanAndDoubtsTheRest) {
  // The last 16 digits of the fingerprint are the key ID on the pub line; a block where they
  // differ is among the doubtful ones below.
  const std::string pub =
      "pub   ed25519/7F46DFBAA10868E6 2026-12-25 [SC]\n"
      "      705CA1AB57176316DCED62B27F46DFBAA10868E6\n";
  const std::string uid = "uid                            Person 1 <p1@example.org>\n";
  const std::string sub = "sub   rsa3072/8775B419430A5974 2026-12-24 [E] [revoked: 2026-12-25]\n";
  // A Keygrip line belongs to the pub or sub line above it, so the same label fills two different
  // fields. The [ revoked] mark sits in the gap before the user ID and must not become part of its
  // text. The empty line at the end does not make the block doubtful.
  PlainKey p = ParsePlainKey(pub + "      Keygrip = 8151A40BCF8F264C4B0F0CC381D61214DE9CD056\n" +
                             uid + "uid                 [ revoked] Old <o@example.org>\n" + sub +
                             "      Keygrip = 651A4A059CE3A429EB88230A81064194EEFCC9BD\n\n");
  ASSERT_TRUE(p.certain);
  EXPECT_EQ(p.key.fingerprint, "705CA1AB57176316DCED62B27F46DFBAA10868E6");
  EXPECT_EQ(p.key.keyId, "7F46DFBAA10868E6");
  // The plain listing gives no size for a curve, so it follows from the name: ed25519 is 255 and
  // nistp384 is 384, while rsa3072 carries its own.
  EXPECT_EQ(p.key.bits, 255);
  EXPECT_EQ(FormatDate(p.key.created), "2026-12-25");
  EXPECT_EQ(p.key.keygrip, "8151A40BCF8F264C4B0F0CC381D61214DE9CD056");
  ASSERT_EQ(p.key.uids.size(), 2u);
  EXPECT_EQ(p.key.uids[1].text, "Old <o@example.org>");
  ASSERT_EQ(p.key.subkeys.size(), 1u);
  EXPECT_EQ(p.key.subkeys[0].bits, 3072);
  EXPECT_EQ(FormatDate(p.key.subkeys[0].created), "2026-12-24");
  EXPECT_EQ(p.key.subkeys[0].keygrip, "651A4A059CE3A429EB88230A81064194EEFCC9BD");
  EXPECT_TRUE(p.key.subkeys[0].Revoked());
  EXPECT_FALSE(p.key.Revoked());
  EXPECT_FALSE(p.key.Expired());
  // A subkey's usage and one dated note (or none) are read; the revocation is only its own.
  const struct {
    const char* notes;
    char validity;
  } subs[] = {{" [E]", '-'},
              {" [E] [expires: 2027-12-25]", '-'},
              {" [E] [expired: 2026-12-26]", 'e'},
              {" [S] [revoked: 2026-12-26]", 'r'}};
  // The word in the note decides the validity: "expires" leaves it at '-', "expired" gives 'e' and
  // "revoked" gives 'r'.
  for (const auto& c : subs) {
    PlainKey k =
        ParsePlainKey(pub + uid + "sub   cv25519/8775B419430A5974 2026-12-24" + c.notes + "\n");
    ASSERT_TRUE(k.certain) << c.notes;
    ASSERT_EQ(k.key.subkeys.size(), 1u) << c.notes;
    EXPECT_EQ(k.key.subkeys[0].validity, c.validity) << c.notes;
  }
  // An expired primary key can still be read with certainty, unlike a revoked one, which heads the
  // doubtful list.
  PlainKey expired = ParsePlainKey(
      "pub   nistp384/7F46DFBAA10868E6 2026-12-25 [SC] [expired: 2026-12-26]\n"
      "      705CA1AB57176316DCED62B27F46DFBAA10868E6\n" +
      uid);
  EXPECT_TRUE(expired.certain);
  EXPECT_TRUE(expired.key.Expired());
  EXPECT_EQ(expired.key.bits, 384);

  const std::vector<std::string> doubtful = {
      "pub   ed25519/7F46DFBAA10868E6 2026-12-25 [SC] [revoked: 2026-12-26]\n"
      "      705CA1AB57176316DCED62B27F46DFBAA10868E6\n",  // may be invalid
      "pub   ed448/7F46DFBAA10868E6 2026-12-25 [SC]\n"
      "      705CA1AB57176316DCED62B27F46DFBAA10868E6\n",  // size not known
      "pub   E_1.2.3/7F46DFBAA10868E6 2026-12-25 [SC]\n"
      "      705CA1AB57176316DCED62B27F46DFBAA10868E6\n",  // curve not known
      "pub   ed25519/7F46DFBAA10868E6 2026-12-25 [SC]\n"
      "      705CA1AB57176316DCED62B27F46DFBAA10868E7\n",                  // not its key ID
      pub + "uid                            Back\\slash\n",                // escapes
      pub + "uid                            J\xc3\xb6rg\n",                // beyond ASCII
      pub + "uid                            [jpeg image of size 1234]\n",  // a photo ID
      pub + "uid       Short\n",
      pub + "      Card serial no. = 0006 12345678\n",
      pub + "sig          7F46DFBAA10868E6 2026-12-25  Person 1\n",
      pub + "sub   cv25519/8775B419430A5974 2026-12-24 [E] [unknown: 2026-12-26]\n",
      pub + "sub   cv25519/8775B419430A5974 2026-12-24 [E] [revoked: 2026-12-26] [E]\n",
      "pub   ed25519/7F46DFBAA10868E6 ?\?\?\?-?\?-?\? [SC]\n"
      "      705CA1AB57176316DCED62B27F46DFBAA10868E6\n"};
  for (const auto& block : doubtful) EXPECT_FALSE(ParsePlainKey(block).certain) << block;
}

TEST(PlainListing, DisabledKeysFromTheOwnerTrust) {
  // The value 128 is a flag added to the trust level: 134 is 128 + 6, so that key is disabled,
  // while 6 alone is not. The comment line yields no key.
  auto disabled = DisabledKeys(
      "# List of assigned trustvalues, created Fri Dec 25 16:00:00 2026 UTC\n"
      "B47B50D9C54473BC47DB3EB3AF4CA621AA74F2FA:134:\n"
      "B9BA1A4D3A24161C1E65275096E7FFC33F33AFF0:6:\n"
      "111C2FABD272A45F3B25F4CDD5AC6509981CCDA7:128:\n");
  EXPECT_EQ(disabled, (std::set<std::string>{"B47B50D9C54473BC47DB3EB3AF4CA621AA74F2FA",
                                             "111C2FABD272A45F3B25F4CDD5AC6509981CCDA7"}));
}

// A version 4 EdDSA key (or subkey) packet: tag, length, body; the body is kept for its
// fingerprint.
std::string KeyPacket(int tag, char point, std::string* body = nullptr) {
  // Version, four bytes of creation time, algorithm 22 and the length of the 9-byte curve
  // identifier that follows.
  std::string b = {4, 0x6a, 0x50, 0x00, 0x00, 22, 9};
  b += std::string("\x2b\x06\x01\x04\x01\xda\x47\x0f\x01", 9);
  // The point is written with its length in bits: 0x0107 is 263, the 7 bits of the prefix 0x40
  // plus 32 * 8 for the rest.
  b += std::string("\x01\x07\x40", 3) + std::string(32, point);
  if (body) *body = b;
  // A new-format header: tag 6 gives 0xc6 and tag 14 gives 0xce. The body is 7 + 9 + 3 + 32 = 51
  // bytes, and a length below 192 fits in one byte.
  return std::string(1, static_cast<char>(0xc0 | tag)) + static_cast<char>(b.size()) + b;
}

std::string Sha1Hex(const std::string& data) {
  unsigned char md[20];
  gcry_md_hash_buffer(GCRY_MD_SHA1, md, data.data(), data.size());
  char hex[41];
  // Each call writes two digits and a NUL that the next call overwrites; the last NUL lands in
  // hex[40], hence 41 bytes.
  for (int i = 0; i < 20; ++i) std::snprintf(hex + 2 * i, 3, "%02X", md[i]);
  return hex;
}

TEST(KeyScanner, TellsOwnKeysByTheirPublicValues) {
  std::string first, second;
  // "Alice" is a literal of its own because its A is a hex digit and would be drawn into the
  // escape \x05.
  std::string data = KeyPacket(6, 'a', &first) + "\xcd\x05" + "Alice" + KeyPacket(14, 'b');
  // An old-format user ID packet (tag 13, one length byte).
  data += KeyPacket(6, 'c', &second) + "\xb4\x03" + "J\xc3\xb6";
  std::vector<ScannedKey> keys;
  // The one wanted value is the point of the first key's subkey, so the match can't come from a
  // primary key.
  KeyScanner scanner({"\x40" + std::string(32, 'b')}, [&](ScannedKey k) { keys.push_back(k); });
  // Feeding single bytes splits headers, lengths and bodies at every place, so the scanner has to
  // keep its position between calls.
  for (char c : data) scanner.Feed(&c, 1);
  ASSERT_TRUE(scanner.Finish());
  ASSERT_EQ(keys.size(), 2u);
  // A version 4 fingerprint is the SHA-1 of 0x99, the body length in two bytes, high byte first,
  // and the body. At 51 bytes the high byte is 0.
  auto fpr = [](const std::string& body) {
    std::string hashed(3, '\x99');
    hashed[1] = 0;
    hashed[2] = static_cast<char>(body.size());
    return Sha1Hex(hashed + body);
  };

  EXPECT_EQ(keys[0].fingerprint, fpr(first));
  EXPECT_TRUE(keys[0].own);  // by its subkey
  EXPECT_TRUE(keys[0].plainUids);
  EXPECT_EQ(keys[1].fingerprint, fpr(second));
  EXPECT_FALSE(keys[1].own);
  EXPECT_FALSE(keys[1].plainUids);

  // One byte short, the data ends inside the last user ID, which Finish must report. In "hello"
  // the first byte, 0x68, lacks the top bit that every packet header has.
  KeyScanner cut({}, [](ScannedKey) {});
  cut.Feed(data.data(), data.size() - 1);
  EXPECT_FALSE(cut.Finish());
  KeyScanner noise({}, [](ScannedKey) {});
  noise.Feed("hello", 5);
  EXPECT_FALSE(noise.Finish());
}

TEST(KeyScanner, PublicValuesFromTheAgentsAnswers) {
  // The point is 33 bytes and ends in a percent sign, which the agent sends as %25. The 33 in the
  // expression counts the bytes after unescaping, so unescaping has to come before the lengths are
  // used.
  const std::string point = "\x40" + std::string(31, 'q') + "%";
  const std::string ecc =
      "D (10:public-key(3:ecc(5:curve7:Ed25519)(5:flags5:eddsa)(1:q33:" + point.substr(0, 32) +
      "%25)))\nOK\n";
  // An RSA modulus with its sign byte, split over two data lines, with an escaped newline.
  const std::string rsa =
      std::string("D (10:public-key(3:rsa(1:n4:") + '\0' + "\xc1%0A\x05)\nD (1:e1:\x01)))\nOK\n";
  auto values = AgentPublicValues(ecc + rsa, 2);
  ASSERT_TRUE(values);
  // The modulus loses its leading zero byte: the four bytes 00 c1 0a 05 come back as c1 0a 05. The
  // exponent e is not among the values.
  EXPECT_EQ(*values, (std::set<std::string>{point, "\xc1\n\x05"}));
  // The second argument is the number of answers expected. An error among them, one answer too
  // few, or a length running past the data gives no set at all rather than a partial one.
  EXPECT_FALSE(AgentPublicValues(ecc + "ERR 67141713 No such file or directory <GPG Agent>\n", 2));
  EXPECT_FALSE(AgentPublicValues(ecc, 2));
  EXPECT_FALSE(AgentPublicValues("D (10:public-key(3:ecc(1:q99:short)))\nOK\n", 1));
}

TEST(Format, FingerprintInGroupsAndDates) {
  EXPECT_EQ(FormatFingerprint("86D8038B2B1251BF4F8D557C52D11386BA1C68FE"),
            "86D8 038B 2B12 51BF 4F8D  557C 52D1 1386 BA1C 68FE");
  // Both times show a shift of zone: 0 is still 1969 anywhere behind UTC, and 1700000000 is
  // 22:13:20 UTC, already the 15th two hours ahead.
  EXPECT_EQ(FormatDate(0), "1970-01-01");
  EXPECT_EQ(FormatDate(1700000000), "2023-11-14");
}

// A keybox blob: its length, type, version, flags, then where its key block lies.
std::string Blob(int type, int flags, const std::string& block, size_t cut = 0) {
  auto be = [](uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
  };
  // The header before the block takes 4 + 1 + 1 + 2 + 4 + 4 + 4 = 20 bytes, which is also the
  // block's offset. The total counts its own four bytes.
  const uint32_t size = static_cast<uint32_t>(20 + block.size());
  // A cut above 0 raises the block length claimed but adds no bytes, so the block seems to end
  // that far past the blob.
  std::string b = be(size, 4) + static_cast<char>(type) + '\x01' + be(flags, 2) + be(20, 4) +
                  be(static_cast<uint32_t>(block.size() + cut), 4) + std::string(4, '\0') + block;
  return b;
}

TEST(KeyboxBlob, KeyBlocksPassedBlobsAndTheRestLeftToTheEngine) {
  const std::string block = "\x99\x00\x02\x04\x00";
  struct Case {
    const char* name;
    std::string blob;
    KeyboxBlob::Kind kind;
  };
  // Flag 1 on a key blob is accepted, flag 2 is not. The blob with an added "x" is one byte longer
  // than its length field says, and the one cut to 5 bytes holds just the length and the type.
  const Case cases[] = {
      {"a key", Blob(2, 0, block), KeyboxBlob::Keys},
      {"a secret key's flag", Blob(2, 1, block), KeyboxBlob::Keys},
      {"the header", Blob(1, 0, ""), KeyboxBlob::Passed},
      {"a deleted key's place", Blob(0, 0, ""), KeyboxBlob::Passed},
      {"an X.509 certificate", Blob(3, 0, block), KeyboxBlob::Passed},
      {"an ephemeral key", Blob(2, 2, block), KeyboxBlob::Unknown},
      {"a kind not known", Blob(9, 0, block), KeyboxBlob::Unknown},
      {"a key block past the blob", Blob(2, 0, block, 1), KeyboxBlob::Unknown},
      {"a length not its own", Blob(2, 0, block) + "x", KeyboxBlob::Unknown},
      {"cut short", Blob(2, 0, block).substr(0, 5), KeyboxBlob::Unknown},
  };
  for (const auto& c : cases) {
    const KeyboxBlob got = ReadKeyboxBlob(c.blob);
    EXPECT_EQ(got.kind, c.kind) << c.name;
    if (c.kind == KeyboxBlob::Keys) {
      EXPECT_EQ(got.keyBlock, block) << c.name;
    }
  }
}

TEST(KeyringHead, KeyboxOrAPublicKeyPacketFirst) {
  struct Case {
    std::string head;
    bool keyring;
  };
  // The keybox mark counts only at offset 8, after eight bytes that include zeros, hence the
  // explicit length of 12. In old-format headers the tag is in bits 2 to 5: 0x99 gives 6, 0x95
  // gives 5 and 0x85 gives 1. In the new format it is the low six bits, so 0xc6 is also 6.
  const Case cases[] = {
      {std::string("\x01\x01\x00\x01\x00\x00\x00\x00KBXf", 12), true},  // a keybox
      {"\x99\x01\x0d", true},                                           // old format, tag 6
      {"\xc6\x01", true},                                               // new format, tag 6
      {"\x95\x01\x0d", false},                                          // a secret key packet
      {"\x85\x01\x0c", false},                                          // an encrypted session key
      {"-----BEGIN PGP PUBLIC KEY BLOCK-----", false},                  // armored
      {"KBXf", false},  // the mark at the wrong place
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsKeyringHead(c.head), c.keyring) << c.head;
}

}  // namespace
}  // namespace pgp
