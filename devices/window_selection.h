#pragma once
// The X selections a paste reads in the window: the clipboard (Shift+Insert, Ctrl+V) and the
// primary selection (the middle button). Only the first bytes of the text are asked for, so
// that a selection of any size is pasted at once; the transfer runs on a connection of its own,
// out of the way of SDL's events.
#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

namespace cd::window {

// The most of a selection a paste takes: an answer holds 255 characters, and this is room for
// them many times over after line ends and control characters are dropped, little enough to
// be read at once whatever was copied. A running command gets the same share.
constexpr size_t kPasteBytes = 64 * 1024;

class SelectionReader {
 public:
  // Connects to `display` at the first read.
  explicit SelectionReader(std::string display) : name_(std::move(display)) {}
  ~SelectionReader();
  SelectionReader(const SelectionReader&) = delete;
  SelectionReader& operator=(const SelectionReader&) = delete;

  // At most `limit` bytes from the start of the selection's text, in UTF-8 and cut between
  // characters; nothing when no program owns the selection, its owner offers no text or does
  // not answer within a second.
  std::optional<std::string> Read(bool primary, size_t limit);

 private:
  bool Open();
  void Close();
  // Waits for an event of `type` about our window (and `property`, for PropertyNotify).
  bool WaitFor(int type, XEvent& ev, long deadlineMs);
  std::optional<std::string> Take(Atom target, size_t limit, long deadlineMs);

  std::string name_;
  Display* x_ = nullptr;
  Window window_ = None;
  Atom clipboard_ = None, utf8_ = None, incr_ = None, property_ = None;
  bool broken_ = false;  // the connection went away
};

// The first `limit` bytes of UTF-8 `text`, cut before a character that would not fit whole.
std::string CutUtf8(std::string text, size_t limit);

}  // namespace cd::window
