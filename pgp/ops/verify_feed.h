// gpg --verify reading a signed message that our reader rebuilds as it takes one apart: the
// one-pass packets as they were, the text as one literal packet in parts, then the signatures,
// through a socket. The text is read and inflated once, by us; gpg only hashes it. Signatures and
// announcements of a version gpg does not read are left out: it would give up on the others.
#pragma once

#include <cstddef>
#include <string>
#include <thread>

#include "pgp/system/engine.h"
#include "pgp/system/terminal.h"

namespace pgp {

class VerifyFeed {
 public:
  VerifyFeed() = default;
  VerifyFeed(const VerifyFeed&) = delete;
  VerifyFeed& operator=(const VerifyFeed&) = delete;
  ~VerifyFeed() { Stop(); }

  // Starts gpg and hands it the one-pass packets (header and body, as read); false when it
  // can't be started.
  bool Start(const std::string& onePasses, Terminal* tty);
  bool started() const { return fd_ >= 0; }
  // The literal data's bytes as they were in the message. A feed that broke on the way shows
  // only in Finish.
  void Feed(const char* data, size_t n);

  struct Outcome {
    ProcessResult run;   // gpg's run
    bool whole = false;  // gpg was given the whole message
  };
  // The signature packets end the message; waits for gpg's verdict.
  Outcome Finish(const std::string& signatures);
  // gpg is left without the rest (the message proved at fault): it ends, and is waited for.
  void Stop();

 private:
  bool Send(const char* data, size_t n);
  bool Flush(bool last);
  int fd_ = -1;  // our end of gpg's input
  bool broken_ = false;
  std::string part_;  // room for a length, then the literal packet's next part
  std::thread run_;
  ProcessResult result_;
};

}  // namespace pgp
