// Telling old material by its first packets: any bytes, binary or armored, give a kind
// without reading past their end, and a decoded armor is never longer than its text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pgp/format/packets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool complete = size && (data[0] & 1);
  pgp::Pgp2Kind kind = pgp::ClassifyPackets(bytes, complete);
  if (kind != pgp::Pgp2Kind::None && (size == 0 || !(data[0] & 0x80))) __builtin_trap();
  bool done = false;
  std::string decoded = pgp::DecodeArmor(bytes, &done);
  if (decoded.size() > size) __builtin_trap();
  pgp::ClassifyPackets(decoded, done);
  return 0;
}
