// A reader beside gpg: it reads the packets of the message gpg opens, within the splitter's
// bounds, and tells gpg to stop (EngineCall::stopFd) as soon as the message proves damaged or
// past every bound, so that gpg is never left working for hours on a few hundred bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "pgp/format/splitter.h"

namespace pgp {

class MessageWatch {
 public:
  // Reads the message file at path for itself; nullptr (err set) when it can't.
  static std::unique_ptr<MessageWatch> OfFile(const std::string& path, std::string& err);
  // Reads what arrives on `from` (gpg taking the encryption off) and passes every byte on to
  // `to` (the input of the gpg that reads the message) until the message proves at fault. Both
  // become the watch's, closed by it; `to` is written without SIGPIPE (a socket, for instance).
  static std::unique_ptr<MessageWatch> Between(int from, int to, std::string& err);
  ~MessageWatch();
  MessageWatch(const MessageWatch&) = delete;
  MessageWatch& operator=(const MessageWatch&) = delete;

  // Readable once the message is found at fault.
  int stopFd() const { return stop_[0]; }
  // Bytes read so far.
  uint64_t read() const { return read_.load(); }
  // Between: waits until the message is read as far as its text (or its end, or far enough
  // without text) and says whether a signature was announced before the text; nothing is passed
  // on before. True when that can't be told.
  bool AnnouncesSignature();
  // Waits for the end of the reading; what it found.
  const SplitResult& Finish();
  // Why the message is at fault, as a sentence, or empty; waits as Finish does.
  std::string Fault();

 private:
  MessageWatch();
  void Run(ByteSource& src);
  void Tee(int from, int to);
  void Stop();

  int stop_[2] = {-1, -1};
  std::promise<bool> announcing_;
  std::shared_future<bool> announced_;
  std::atomic<uint64_t> read_{0};
  SplitResult res_;
  std::thread thread_;
};

// A whole message file read the same way, without gpg: for what gpg is handed only after.
SplitResult ReadMessageFile(const std::string& path);

// Why what was read makes the message one that gpg must not be left to open (damaged, cut
// short, past the bounds, or holding a second encrypted layer), as a sentence; empty when
// nothing does.
std::string MessageFault(const SplitResult& res);

}  // namespace pgp
