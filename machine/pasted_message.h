#pragma once
// A message pasted into a file-name answer: the armored block found in the paste, and the
// private folder that holds it as a file for as long as the command that reads it needs it.
// The folder goes at the end of the run, when the program ends and on the signal paths that
// cannot wait for the end (machine/signals.h).
#include <string>
#include <string_view>
#include <vector>

namespace cd {

// The environment variable that names the folder to our pgp while it exists: the text of a
// message read from it goes to the current folder, never beside the pasted file.
inline constexpr char kPasteFolderVariable[] = "CIPHERDESK_PASTE_FOLDER";

struct ArmoredBlock {
  std::string text;  // from the BEGIN line to the END line, each line ending in "\n"
  std::string name;  // the file name it is kept under: message.asc, signature.asc or key.asc
};

// The first whole armored block in `paste` (a message, a clear-signed message, a signature or a
// public key block), its line ends (CR, LF or CR LF) made LF; an empty text when there is none.
ArmoredBlock FindArmoredBlock(std::string_view paste);

class PastedMessages {
 public:
  PastedMessages() = default;
  ~PastedMessages();
  PastedMessages(const PastedMessages&) = delete;
  PastedMessages& operator=(const PastedMessages&) = delete;

  // Writes `block` into the folder (made at the first one, mode 0700; the file 0600) and gives
  // the file's path, or an empty string when it cannot be written.
  std::string Keep(const ArmoredBlock& block);
  // Removes every file kept and the folder.
  void Clear();
  const std::string& folder() const { return folder_; }
  const std::vector<std::string>& files() const { return files_; }

 private:
  // Tells the signal paths and our pgp what there is now.
  void Publish();

  std::string folder_;
  std::vector<std::string> files_;
};

}  // namespace cd
