#include "pgp/ops/watch.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace pgp {
namespace {

const char kNested[] = "the message holds a second encrypted layer; it can't be opened";

std::string FaultOf(const SplitResult& res) {
  if (!res.error.empty()) return res.error;
  if (res.encrypted) return kNested;
  return "";
}

std::string Sentence(std::string why) {
  if (why.empty()) return why;
  why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
  return why + ".";
}

// Reads a pipe and passes each byte on before the splitter takes it. Until the start of the
// message is known the bytes are held back (a bounded amount), so that the reader can be started
// knowing whether signatures are to be checked.
class TeeSource : public ByteSource {
 public:
  TeeSource(int from, int to, std::atomic<uint64_t>& count, std::function<void(bool)> announce)
      : from_(from), to_(to), count_(count), announce_(std::move(announce)) {}
  ~TeeSource() override { StopPassing(); }
  ssize_t Read(char* buf, size_t n) override {
    for (;;) {
      ssize_t r = read(from_, buf, n);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return Fail(std::strerror(errno));
      if (r > 0) {
        count_ += static_cast<uint64_t>(r);
        if (released_) {
          Pass(buf, static_cast<size_t>(r));
        } else {
          held_.append(buf, static_cast<size_t>(r));
          // So much before any text: the reader is started the careful way.
          if (held_.size() > kHold) Release(true);
        }
      }
      return r;
    }
  }
  // The start is known: whether a signature was announced before the text, and how many bytes
  // of padding and markers it begins with. Those are not passed on: gpg takes a stream whose
  // first packet it does not know for armor, and then finds nothing in it.
  void Release(bool announced, uint64_t skip = 0) {
    if (released_) return;
    released_ = true;
    announce_(announced);
    std::string held;
    held.swap(held_);
    const size_t from = static_cast<size_t>(std::min<uint64_t>(skip, held.size()));
    Pass(held.data() + from, held.size() - from);
  }
  // The reader sees the end of its input now, and nothing more reaches it.
  void StopPassing() {
    if (!released_) {
      released_ = true;
      held_.clear();
      announce_(true);
    }
    if (to_ >= 0) close(to_);
    to_ = -1;
  }

 private:
  static constexpr size_t kHold = 256 * 1024;
  void Pass(const char* p, size_t n) {
    while (to_ >= 0 && n > 0) {
      ssize_t w = send(to_, p, n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      // The reader is gone (it may have been stopped): the rest is only read.
      if (w <= 0) return StopPassing();
      p += w;
      n -= static_cast<size_t>(w);
    }
  }
  int from_, to_;
  std::atomic<uint64_t>& count_;
  std::function<void(bool)> announce_;
  bool released_ = false;
  std::string held_;
};

}  // namespace

MessageWatch::MessageWatch() : announced_(announcing_.get_future().share()) {
  if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
}

MessageWatch::~MessageWatch() {
  Finish();
  for (int fd : stop_)
    if (fd >= 0) close(fd);
}

std::unique_ptr<MessageWatch> MessageWatch::OfFile(const std::string& path, std::string& err) {
  std::unique_ptr<MessageWatch> w(new MessageWatch());
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || w->stop_[0] < 0) {
    err = "Can't read '" + path + "': " + std::strerror(errno) + ".";
    if (fd >= 0) close(fd);
    return nullptr;
  }
  MessageWatch* self = w.get();
  w->thread_ = std::thread([self, fd]() {
    {
      MessageFile src(fd);
      self->Run(src);
    }
    close(fd);
  });
  return w;
}

std::unique_ptr<MessageWatch> MessageWatch::Between(int from, int to, std::string& err) {
  std::unique_ptr<MessageWatch> w(new MessageWatch());
  if (w->stop_[0] < 0) {
    err = std::string("Can't make a pipe: ") + std::strerror(errno) + ".";
    close(from);
    close(to);
    return nullptr;
  }
  MessageWatch* self = w.get();
  w->thread_ = std::thread([self, from, to]() { self->Tee(from, to); });
  return w;
}

void MessageWatch::Run(ByteSource& src) {
  res_ = SplitSigned(src, [](const char*, size_t) { return true; });
  if (!FaultOf(res_).empty()) Stop();
  announcing_.set_value(true);
}

void MessageWatch::Stop() {
  ssize_t w = write(stop_[1], "x", 1);
  (void)w;
}

bool MessageWatch::AnnouncesSignature() { return announced_.get(); }

void MessageWatch::Tee(int from, int to) {
  {
    TeeSource src(from, to, read_, [this](bool announced) { announcing_.set_value(announced); });
    res_ = SplitSigned(
        src, [](const char*, size_t) { return true; },
        [&src](const SplitResult& sofar) {
          src.Release(sofar.onePassCount > 0 || sofar.signatureCount > 0, sofar.leadingSkip);
        });
    if (!FaultOf(res_).empty()) {
      Stop();
      src.StopPassing();
    }
    src.Release(true, res_.leadingSkip);
    // What follows is read away, so that the gpg writing it can finish and say how it went.
    char buf[65536];
    while (src.Read(buf, sizeof buf) > 0) {
    }
  }
  close(from);
}

const SplitResult& MessageWatch::Finish() {
  if (thread_.joinable()) thread_.join();
  return res_;
}

std::string MessageWatch::Fault() { return Sentence(FaultOf(Finish())); }

std::string MessageFault(const SplitResult& res) { return Sentence(FaultOf(res)); }

SplitResult ReadMessageFile(const std::string& path) {
  SplitResult res;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    res.error = std::string("the message can't be read: ") + std::strerror(errno);
    return res;
  }
  {
    MessageFile src(fd);
    res = SplitSigned(src, [](const char*, size_t) { return true; });
  }
  close(fd);
  return res;
}

}  // namespace pgp
