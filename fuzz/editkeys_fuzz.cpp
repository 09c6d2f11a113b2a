// A terminal's bytes, in any pieces, with or without a pause after each, into the line editor:
// the answer never holds a control character, never passes its bound, and the mark stays on it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "edit/line_editor.h"
#include "edit/terminal_keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte: the piece length and whether the keys wait a moment after each piece.
  const size_t piece = (data[0] & 0x3F) + 1;
  const bool pauses = data[0] & 0x40;
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  cd::TerminalKeys keys;
  cd::LineEditor ed(cd::kMaxAnswer);
  std::vector<std::u32string> history = {U"earlier"};
  std::vector<cd::TerminalKey> out;
  const auto apply = [&] {
    cd::Recall recall(history);
    for (const cd::TerminalKey& k : out) {
      if (k.type == cd::TerminalKey::Type::Character) {
        if (cd::IsControl(k.ch)) std::abort();
        ed.Type(k.ch);
      } else if (k.type == cd::TerminalKey::Type::Edit) {
        cd::Apply(ed, recall, k.edit);
      }
    }
    out.clear();
    if (ed.Line().size() > cd::kMaxAnswer || ed.Mark() > ed.Line().size()) std::abort();
    for (char32_t c : ed.Line())
      if (cd::IsControl(c)) std::abort();
  };
  while (!bytes.empty()) {
    const std::string_view now = bytes.substr(0, piece);
    bytes.remove_prefix(now.size());
    std::string rest(now);
    while (keys.Feed(rest, out)) {
      apply();
      rest = keys.TakeHeld();  // an answer ended: the next starts with what followed
      cd::Remember(history, ed.Line());
      ed.SetLine({});
    }
    if (pauses) keys.Flush(out);
    apply();
  }
  return 0;
}
