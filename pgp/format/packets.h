// OpenPGP packets: the one packet header decoder (for bytes in memory and the streaming walk
// alike), a packet of bytes in memory, signature subpackets and issuers, the pass-phrase scheme
// of a session key packet, and the key blocks of a binary key file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pgp {

// A packet's header: its tag and how its body's length is given.
struct PacketHeader {
  int tag = -1;
  size_t headerLen = 0;  // bytes of the header itself
  uint64_t bodyLen = 0;  // of the body, or of its first chunk when partial
  bool toEnd = false;    // old format, indeterminate length: the body runs to the end
  bool partial = false;  // new format, partial body lengths: more chunks follow
};

// The tag a packet's first byte gives, in either format; -1 when it starts no packet.
int PacketTag(unsigned char first);
// Whether a message may open with a packet of this tag: a session key, a signature or its
// announcement, compressed, encrypted or literal data.
bool OpensMessage(int tag);

// The header at p (n bytes there); nullopt when they aren't one or end before it does. The one
// header decoder: the readers of bytes in memory and of streams both use it.
std::optional<PacketHeader> ReadPacketHeader(const unsigned char* p, size_t n);

// A new-format length at p (also the length of each chunk of a partial body): the bytes it
// took, 0 when the n bytes end before it does.
size_t ReadNewLength(const unsigned char* p, size_t n, uint64_t& len, bool& partial);

// One packet of bytes in memory.
struct Packet {
  int tag = -1;
  std::string body;  // as far as the bytes hold it, partial chunks joined
  size_t end = 0;    // where the next packet starts
};

// The packet at pos of data, or nullopt when the bytes there aren't a packet header.
std::optional<Packet> PacketAt(const std::string& data, size_t pos);

// A subpacket of a version 4 signature: its type (the critical bit cleared) and its data.
struct Subpacket {
  int type = 0;
  std::string_view data;
};

// The subpackets of one subpacket area in order, up to the first whose length is zero or runs
// past the area; whole, when given, tells whether the area ended with a whole one.
std::vector<Subpacket> Subpackets(std::string_view area, bool* whole = nullptr);

// The pass-phrase scheme (S2K specifier type) of a version 4 or 5 symmetric-key session key
// packet's body: 0 simple, 1 salted, 3 iterated and salted, 4 Argon2...; -1 when the body is not
// one.
int PassphraseScheme(const std::string& skeskBody);
// Whether GnuPG 2.2 can turn a pass phrase into a key by that scheme.
bool KnownPassphraseScheme(int scheme);

// Bytes in upper-case hex, as key IDs are written.
std::string HexBytes(const std::string& bytes);

// The key id (16 hex digits) of the signer a signature packet's body names: a version 3
// signature's own field, a version 4 signature's issuer (or issuer fingerprint) subpacket.
// Empty when it names none.
std::string SignatureIssuer(const std::string& body);

// One key block: a key packet and the packets after it up to the next key.
struct KeyBlock {
  uint64_t begin = 0, end = 0;  // [begin, end) in the file
  bool v3 = false;              // an old (version 2 or 3) key
  bool secret = false;          // a secret key packet heads it
  std::string keyId;            // of an old RSA key, in hex; empty for others
  uint64_t longestUid = 0;      // bytes of its longest user id
  int cipher = 0;               // of an old secret key: 0 in the clear, 1 IDEA
};

// The key blocks of a binary key file, found by walking packet headers.
struct KeyBlocks {
  bool ok = false;  // false when the file isn't a sequence of key packets
  int v3 = 0, modern = 0;
  std::vector<std::pair<uint64_t, uint64_t>> v3Ranges;  // [begin, end) of each old block
  std::vector<KeyBlock> blocks;                         // every block, in order
  // Where the walk stopped short of the end, and why (a phrase); fault is empty when the file is
  // a whole sequence of packets that a key ring can hold.
  uint64_t faultAt = 0;
  std::string fault;
};
KeyBlocks ScanKeyBlocks(const std::string& path);

}  // namespace pgp
