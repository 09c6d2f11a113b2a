// Output files appear under their final name only when complete.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace pgp {

// A file written under a temporary name in the folder of its final name and
// renamed into place by Commit; dropped without Commit, it is removed.
class OutputFile {
 public:
  // nullptr and err set when the folder can't take a new file.
  static std::unique_ptr<OutputFile> Create(const std::string& finalPath, std::string& err);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int fd() const { return fd_; }
  const std::string& tempPath() const { return temp_; }
  bool Write(const std::string& data, std::string& err);
  // Flushes to disk, closes and renames; false and err set on failure, and
  // then the temporary file is gone too.
  bool Commit(std::string& err);

 private:
  OutputFile(std::string finalPath, std::string temp, int fd);
  std::string final_, temp_;
  int fd_;
  bool committed_ = false;
};

bool FileExists(const std::string& path);
bool IsRegularFile(const std::string& path);
std::optional<std::string> ReadWholeFile(const std::string& path);
// Overwrites the file's bytes, flushes them to disk, then deletes it.
bool WipeFile(const std::string& path, std::string& err);
std::string AbsolutePath(const std::string& path);
std::string ErrnoText(int err);

}  // namespace pgp
