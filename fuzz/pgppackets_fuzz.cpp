// The one look at a message: any bytes, binary or armored, give a shape without reading past
// their end; text gives no PGP 2 kind unless it holds armor, and a fault is a sentence.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pgp/format/probe.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  pgp::MessageShape s = pgp::ProbeBytes(bytes);
  if (s.wrapping == pgp::Wrapping::None && (s.pgp2 != pgp::Pgp2Kind::None || s.message))
    __builtin_trap();
  if (s.signatures.size() > size * 3 / 4 + 3 && s.wrapping != pgp::Wrapping::Binary &&
      s.firstTag != 8)
    __builtin_trap();
  if (!s.fault.empty() && s.fault.back() != '.') __builtin_trap();
  return 0;
}
