// A reader beside gpg: it reads the packets of the message gpg opens, within the splitter's
// bounds, and tells gpg to stop (EngineCall::stopFd) as soon as the message proves damaged or
// past every bound, so that gpg is never left working for hours on a few hundred bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "pgp/format/splitter.h"

namespace pgp {

class MessageWatch {
 public:
  // Reads the message file at path for itself; nullptr (err set) when it can't.
  static std::unique_ptr<MessageWatch> OfFile(const std::string& path, std::string& err);
  ~MessageWatch();
  MessageWatch(const MessageWatch&) = delete;
  MessageWatch& operator=(const MessageWatch&) = delete;

  // Readable once the message is found at fault.
  int stopFd() const { return stop_[0]; }
  // Waits for the end of the reading; what it found.
  const SplitResult& Finish();
  // Why the message is at fault, as a sentence, or empty; waits as Finish does.
  std::string Fault();

 private:
  MessageWatch();
  void Run(ByteSource& src);
  void Stop();

  int stop_[2] = {-1, -1};
  SplitResult res_;
  std::thread thread_;
};

// A whole message file read the same way, without gpg: for what gpg is handed only after.
SplitResult ReadMessageFile(const std::string& path);

// Why what was read makes the message one that gpg must not be left to open (damaged, cut
// short, past the bounds, or holding a second encrypted layer), as a sentence; empty when
// nothing does.
std::string MessageFault(const SplitResult& res);

// Whether the message file at path is cut short or its packets are broken, read to its end
// without opening them: the sentence that says so, or empty. For after the engine failed on
// encrypted data, which it can't tell from data that was changed.
std::string CutShort(const std::string& path);

}  // namespace pgp
