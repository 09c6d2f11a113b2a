/*
 * Reads a message's packets to find faults, either on a thread beside the engine or in the
 * caller's own. The thread fills res_ and, on a fault, writes to a pipe whose other end is
 * stopFd(). No lock guards res_: Finish joins the thread before handing it out.
 */
#include "pgp/ops/watch.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace pgp {
namespace {

const char kNested[] = "the message holds a second encrypted layer; it can't be opened";

std::string FaultOf(const SplitResult& res) {
  // The reader's own error is reported ahead of a nested encrypted layer.
  if (!res.error.empty()) return res.error;
  if (res.encrypted) return kNested;
  return "";
}

std::string Sentence(std::string why) {
  if (why.empty()) return why;
  // The cast matters because toupper is undefined for negative char values. "the message" becomes
  // "The message", and a full stop follows.
  why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
  return why + ".";
}

}  // namespace

MessageWatch::MessageWatch() {
  if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
}

MessageWatch::~MessageWatch() {
  // The thread uses this object and may still write to the pipe, so it must end before the
  // descriptors close.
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
      // The inner block destroys src before its descriptor is closed.
      MessageFile src(fd);
      self->Run(src);
    }
    close(fd);
  });
  return w;
}

void MessageWatch::Run(ByteSource& src) {
  res_ = SplitSigned(src, [](const char*, size_t) { return true; });
  if (!FaultOf(res_).empty()) Stop();
}

void MessageWatch::Stop() {
  ssize_t w = write(stop_[1], "x", 1);
  (void)w;
}

const SplitResult& MessageWatch::Finish() {
  // The check lets Finish be called again, as Fault and then the destructor do.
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

std::string CutShort(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A file that can't be opened gives an empty answer too, so empty alone doesn't prove the
  // message whole.
  if (fd < 0) return "";
  std::string why;
  {
    MessageFile src(fd);
    why = FramingFault(src);
  }
  close(fd);
  return Sentence(why);
}

}  // namespace pgp
