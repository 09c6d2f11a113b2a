// OpenPGP packets written by hand, so that a message holds exactly the fault a test is about:
// compressed layers nested and expanding as far as wanted, a one-pass signature whose signature
// never comes, an encryption layer around any packets at all.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pgp/gpg_home.h"

namespace pgptest {

// A packet in the new format with a definite length.
std::string Packet(int tag, const std::string& body);
// The top-level packets of a binary message: tag and whole packet. One of partial or open
// length (encrypted data, mostly) is taken to run to the end.
std::vector<std::pair<int, std::string>> TopPackets(const std::string& message);
// Literal data (binary) named name.
std::string Literal(const std::string& name, const std::string& text);
// A one-pass signature packet that announces a signature by keyId.
std::string OnePass(const std::string& keyId8 = std::string(8, '\x11'));
// A compressed packet (ZIP) holding data. With cutBytes, its stream loses that many bytes at
// its end: cut short, as a message broken off on its way.
std::string Compressed(const std::string& data, size_t cutBytes = 0);
// A compressed packet whose data is head followed by count copies of unit, written without ever
// holding them: a few megabytes of output can stand for gigabytes.
std::string CompressedRepeat(const std::string& head, const std::string& unit, uint64_t count);
// How an armored block is written: gpg's way by default, or as other writers do it.
struct ArmorForm {
  std::string headers = "Version: test\n";
  bool blank = true;     // a blank line ends the headers
  bool checksum = true;  // the "=XXXX" line, its CRC-24 right (gpg refuses a wrong one)
  bool pad = true;       // base64 padding
};
// bytes in base64, lines of 64 characters.
std::string Base64(const std::string& bytes, bool pad = true);
// packets as an armored block "-----BEGIN PGP kind-----".
std::string Armored(const std::string& kind, const std::string& packets,
                    const ArmorForm& form = {});
// packets, encrypted with the session key of the message at likePath (which gpg encrypted in
// home) and given its session key packets: whoever can open that message can open this one, and
// its integrity check holds.
std::string EncryptedLike(const GpgHome& home, const std::string& likePath,
                          const std::string& packets);

}  // namespace pgptest
