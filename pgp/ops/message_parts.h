// What the message operations share: the file the user meant, why a message failed, and how
// gpg is run on it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pgp/format/probe.h"
#include "pgp/system/engine.h"
#include "pgp/system/progress.h"

namespace pgp {

extern const char kSignatureMissing[];

// The message file the user meant, and what its first packets say (read once, for every step).
struct MessageInput {
  std::string path;
  MessageShape shape;
};

// Why a message only a newer OpenPGP (of that version) reads is not opened.
std::string NewerOpenPgp(int version);

// Says that a file to read is missing or is not a plain file.
int MissingFile(const std::string& name);

// The first existing file among the names the user may have meant.
std::optional<std::string> FindInput(const std::string& typed);

// Names every name that was tried for a file to decrypt.
int MissingInput(const std::string& typed);

// A file that holds no message may be the wrong one of two beside each other: the line then
// names the other ("big.bin.pgp" for "big.bin").
std::string NoMessage(const std::string& why, const std::string& typed, const std::string& input);

// Why a message did not prove whole and genuine; empty when it did. gpg's silence proves
// nothing: success needs its exit status together with the lines that say so.
std::string Damage(const ProcessResult& r, bool needPlaintext, bool announcedSigned = false,
                   std::optional<uint64_t> plaintextBytes = std::nullopt);

// Damage, or else the engine's reason for failing.
std::string DamageOr(const ProcessResult& r, bool needPlaintext);

// Output on gpg's stdout, taken as a file descriptor: gpg then writes in blocks twice the size it
// uses for "-".
std::vector<std::string> ToStdout(std::initializer_list<std::string> rest = {});

// With special file names on, "-&N" would mean a file descriptor: a file name that starts with a
// dash is handed over as a path from the current folder.
std::string Named(const std::string& path);

// gpg 2.2 reads armor whose base64 runs into its END line (no padding, no checksum line, both
// of which may be left out) past its end, and then says it found no data although it checked
// the signature; it gives up on a message at a signature of a version it does not know, though
// a good one stands beside it; and it takes a stream that begins with padding for armor. Such
// a file is handed to it through its standard input, as the packets our reader decodes from it
// (of an unencrypted message only the packets it reads); any other file by its name.
class EngineInput {
 public:
  EngineInput(const std::string& path, const MessageShape& shape);
  ~EngineInput();
  EngineInput(const EngineInput&) = delete;
  EngineInput& operator=(const EngineInput&) = delete;
  // The name call is to give gpg for the file: its own, or "-" with call's input set. Once.
  std::string Name(EngineCall& call);

 private:
  std::string path_;
  enum class Feed { None, Dearmored, Readable } feed_;
  int fds_[2] = {-1, -1};
  std::thread thread_;
};

// Connects a progress line to an engine call.
void Track(EngineCall& call, Progress& progress);

}  // namespace pgp
