#include "pgp/ops/verify_feed.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "pgp/format/splitter.h"
#include "pgp/system/files.h"

namespace pgp {
namespace {

// A part of the rebuilt literal packet: a power of two, as partial lengths must be.
constexpr int kPartBits = 16;
constexpr size_t kPart = size_t(1) << kPartBits;
constexpr size_t kLenRoom = 5;  // before a part, for its length

}  // namespace

bool VerifyFeed::Start(const std::string& onePasses, Terminal* tty) {
  if (fd_ >= 0) return true;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  fd_ = sv[0];
  // Room for a few parts, where the system allows it, so that our reading goes on while gpg
  // hashes what it was given.
  int room = static_cast<int>(4 * kPart);
  setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  run_ = std::thread([this, tty, in = sv[1]]() {
    EngineCall call;
    call.tty = tty;
    call.inFd = in;
    call.args = {"--verify"};
    result_ = RunEngine(call);
    // Should gpg never have started, the feed must not wait on it.
    shutdown(in, SHUT_RDWR);
    close(in);
  });
  // A new-format literal packet: binary, without a name or date (neither is signed).
  std::string begin = EngineReadable(onePasses) + "\xcb";
  if (!Send(begin.data(), begin.size())) broken_ = true;
  part_.reserve(kLenRoom + kPart);
  part_.assign(kLenRoom, '\0');
  part_.append("b\0\0\0\0\0", 6);
  return true;
}

void VerifyFeed::Feed(const char* data, size_t n) {
  while (fd_ >= 0 && !broken_ && n > 0) {
    size_t k = std::min(n, kLenRoom + kPart - part_.size());
    part_.append(data, k);
    data += k;
    n -= k;
    if (part_.size() == kLenRoom + kPart && !Flush(false)) broken_ = true;
  }
}

// Each part goes in one send, its length in the room left before it.
bool VerifyFeed::Flush(bool last) {
  size_t from = kLenRoom - 1;
  part_[from] = static_cast<char>(224 + kPartBits);  // a partial length
  if (last) {
    uint32_t n = static_cast<uint32_t>(part_.size() - kLenRoom);
    from = 0;
    part_[0] = static_cast<char>(255);
    for (int i = 0; i < 4; ++i) part_[1 + i] = static_cast<char>(n >> (24 - 8 * i));
  }
  bool sent = Send(part_.data() + from, part_.size() - from);
  part_.resize(kLenRoom);
  return sent;
}

bool VerifyFeed::Send(const char* data, size_t n) { return SendAll(fd_, data, n); }

VerifyFeed::Outcome VerifyFeed::Finish(const std::string& signatures) {
  Outcome o;
  if (fd_ < 0) return o;
  const std::string readable = EngineReadable(signatures);
  o.whole = !broken_ && Flush(true) && Send(readable.data(), readable.size());
  // gpg reads to the end before the socket goes.
  shutdown(fd_, SHUT_WR);
  run_.join();
  Stop();
  o.run = result_;
  return o;
}

void VerifyFeed::Stop() {
  if (fd_ < 0) return;
  shutdown(fd_, SHUT_RDWR);
  if (run_.joinable()) run_.join();
  close(fd_);
  fd_ = -1;
}

}  // namespace pgp
