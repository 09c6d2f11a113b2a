// Output files appear under their final name only when complete.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "pgp/system/refusal.h"

namespace pgp {

// A file written without a name (or under a temporary one) in the folder of its final name and
// linked into place by Commit; dropped without Commit, nothing of it is left. An existing output
// that is not a regular file (a device, a FIFO) is written in place instead: never replaced.
class OutputFile {
 public:
  enum class Access { Usual, OwnerOnly };  // OwnerOnly: 0600, for plaintext
  // nullptr and err set when the folder can't take a new file.
  static std::unique_ptr<OutputFile> Create(const std::string& finalPath, std::string& err,
                                            Access access = Access::Usual);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  bool inPlace() const { return inPlace_; }
  // A name by which another process can read what has been written so far.
  std::string path() const;
  bool Write(const std::string& data, std::string& err);
  bool Write(const char* data, size_t size, std::string& err);
  // What has been written goes under another final name instead, by the rules of a new output
  // (a device or FIFO takes it in place). False and err set on failure; the file then stays
  // meant for its old name.
  bool MoveTo(const std::string& finalPath, std::string& err);
  // Flushes to disk, closes and puts the file under its final name; with syncFolder the folder
  // is flushed too, so the new name survives a power cut. False and err set on failure, and then
  // nothing is left.
  bool Commit(std::string& err, bool syncFolder = false);

 private:
  OutputFile(std::string finalPath, std::string dir, std::string temp, int fd, bool inPlace);
  bool Link(std::string& err);
  void Swap(OutputFile& other);
  std::string final_, dir_, temp_;  // temp_ is empty while the file has no name
  int fd_;
  bool inPlace_;
  bool committed_ = false;
  Access access_ = Access::Usual;
};

bool FileExists(const std::string& path);
bool IsRegularFile(const std::string& path);
// The first executable regular file called name in the folders of PATH (/usr/bin:/bin when
// PATH is unset or empty), as execvp would find it; "" when there is none.
std::string FindOnPath(const std::string& name);
// Exists and is neither a regular file nor a symbolic link (a device, a FIFO, a socket, a folder).
bool IsSpecialFile(const std::string& path);
// What a name is when it exists (followed through symbolic links) and is not a regular file:
// "a character device", "a block device", "a FIFO", "a folder" or "a socket"; empty otherwise.
std::string NodeKind(const std::string& path);
// The one line that refuses path as an output when nothing can be written there in place or
// put in its place (a folder, a socket); nullopt when it may be an output.
std::optional<Refusal> OutputRefusal(const std::string& path);
// The same file (device and inode) under both names.
bool SameFile(const std::string& a, const std::string& b);
std::optional<std::string> ReadWholeFile(const std::string& path);
// Size in bytes, 0 when unknown.
off_t FileSize(const std::string& path);
// Overwrites the file's bytes, flushes them to disk, then deletes it.
bool WipeFile(const std::string& path, std::string& err);
std::string AbsolutePath(const std::string& path);
std::string ErrnoText(int err);
// Writes all n bytes to a socket, without SIGPIPE when its reader has gone (a gpg stopped early);
// false when they can't all be written.
bool SendAll(int fd, const char* p, size_t n);

}  // namespace pgp
