// The answer a pasted message gives: the machine's side of machine/pasted_message.h.
#include <string>
#include <vector>

#include "edit/utf8.h"
#include "machine/machine.h"

namespace cd {

bool Machine::PasteMessage(const InputEvent& ev) {
  if (ev.file || ev.typed || answer_.Kind() != AnswerKind::FileName) return false;
  const ArmoredBlock block = FindArmoredBlock(ev.key);
  if (block.text.empty()) return false;
  const std::string path = pastes_.Keep(block);
  // No folder for it, or a name longer than an answer: nothing is typed.
  if (path.empty() || CountUtf8(path) > kMaxAnswer) {
    device_->Bell();
    return true;
  }
  // The line typed so far goes (Ctrl+E, Ctrl+U), and the file's name is the answer.
  std::vector<std::string> keys = {"\x05", "\x15"};
  for (std::string_view rest = path; !rest.empty();) {
    const Utf8Char ch = FirstUtf8(rest);
    keys.emplace_back(rest.substr(0, ch.size));
    rest.remove_prefix(ch.size);
  }
  keys.emplace_back("\r");
  for (std::string& k : keys) keyboard_.push_back(std::move(k));
  keysArrived_ += keys.size();
  return true;
}

}  // namespace cd
