#include "devices/window_selection.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <algorithm>
#include <chrono>

namespace cd::window {
namespace {

constexpr long kAnswerMs = 1000;  // how long an owner may take to answer, as desktop programs wait
constexpr long kTransferMs = 5000;  // the longest a transfer in pieces may take in all

long NowMs() {
  using namespace std::chrono;
  return long(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Xlib would exit when the server goes; the device notices the loss itself and ends the program.
void KeepGoing(Display*, void* reader) { *static_cast<bool*>(reader) = true; }

std::string Latin1ToUtf8(const unsigned char* s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] < 0x80) {
      out += char(s[i]);
    } else {
      out += char(0xC0 | (s[i] >> 6));
      out += char(0x80 | (s[i] & 0x3F));
    }
  }
  return out;
}

}  // namespace

std::string CutUtf8(std::string text, size_t limit) {
  if (text.size() <= limit) return text;
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

SelectionReader::~SelectionReader() { Close(); }

bool SelectionReader::Open() {
  if (x_) return !broken_;
  x_ = XOpenDisplay(name_.c_str());
  if (!x_) return false;
  XSetIOErrorExitHandler(x_, KeepGoing, &broken_);
  // A window no one sees, for the owner to put the text on.
  window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(x_, window_, PropertyChangeMask);
  clipboard_ = XInternAtom(x_, "CLIPBOARD", False);
  utf8_ = XInternAtom(x_, "UTF8_STRING", False);
  incr_ = XInternAtom(x_, "INCR", False);
  property_ = XInternAtom(x_, "CIPHERDESK_PASTE", False);
  return !broken_;
}

void SelectionReader::Close() {
  if (!x_) return;
  // A connection the server dropped has nothing to say goodbye to.
  if (!broken_) XCloseDisplay(x_);
  x_ = nullptr;
  window_ = None;
}

bool SelectionReader::WaitFor(int type, XEvent& ev, long deadlineMs) {
  for (;;) {
    while (XCheckTypedWindowEvent(x_, window_, type, &ev)) {
      if (type != PropertyNotify) return true;
      if (ev.xproperty.atom == property_ && ev.xproperty.state == PropertyNewValue) return true;
    }
    const long left = deadlineMs - NowMs();
    if (broken_ || left <= 0) return false;
    pollfd p{ConnectionNumber(x_), POLLIN, 0};
    poll(&p, 1, int(left));
  }
}

std::optional<std::string> SelectionReader::Take(Atom target, size_t limit, long deadlineMs) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Only the first `limit` bytes cross the connection; the rest stays with the server.
  const long words = long(limit / 4 + 1);
  const auto get = [&](long length) {
    if (data) XFree(data);
    data = nullptr;
    return XGetWindowProperty(x_, window_, property_, 0, length, False, AnyPropertyType, &type,
                              &format, &count, &after, &data) == Success;
  };
  std::string text;
  const auto add = [&] {
    if (format != 8 || !data) return;
    const size_t room = limit + 4 - std::min(limit + 4, text.size());
    const size_t n = std::min<size_t>(count, room);
    text +=
        target == XA_STRING ? Latin1ToUtf8(data, n) : std::string(reinterpret_cast<char*>(data), n);
  };
  if (!get(words)) return std::nullopt;
  if (type != incr_) {
    add();
    if (data) XFree(data);
    XDeleteProperty(x_, window_, property_);
    XFlush(x_);
    if (type == None) return std::nullopt;
    return CutUtf8(std::move(text), limit);
  }
  // A large selection comes in pieces, each asked for by deleting the last; the pieces past
  // the limit are let through unread, so that the owner finishes its transfer.
  if (data) XFree(data);
  data = nullptr;
  // The owner's writing INCR came before its answer: only pieces written from now on count.
  XEvent stale;
  while (XCheckTypedWindowEvent(x_, window_, PropertyNotify, &stale)) {
  }
  XDeleteProperty(x_, window_, property_);
  XFlush(x_);
  const long giveUp = NowMs() + kTransferMs;
  for (;;) {
    XEvent ev;
    if (!WaitFor(PropertyNotify, ev, deadlineMs)) break;
    if (!get(text.size() < limit + 4 ? words : 0)) break;
    const bool last = count == 0 && after == 0;
    add();
    if (data) XFree(data);
    data = nullptr;
    XDeleteProperty(x_, window_, property_);
    XFlush(x_);
    if (last) return CutUtf8(std::move(text), limit);
    // A piece may take as long as the first answer did.
    deadlineMs = std::min(giveUp, std::max(deadlineMs, NowMs() + kAnswerMs));
  }
  // The owner stopped half way: what came is kept, and the next read starts on a fresh
  // window, where no late piece can land.
  XDestroyWindow(x_, window_);
  window_ = XCreateSimpleWindow(x_, DefaultRootWindow(x_), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(x_, window_, PropertyChangeMask);
  if (text.empty()) return std::nullopt;
  return CutUtf8(std::move(text), limit);
}

std::optional<std::string> SelectionReader::Read(bool primary, size_t limit) {
  if (!Open()) return std::nullopt;
  const Atom selection = primary ? XA_PRIMARY : clipboard_;
  if (XGetSelectionOwner(x_, selection) == None) return std::nullopt;
  XSync(x_, True);  // nothing left over from an earlier read
  const long deadline = NowMs() + kAnswerMs;
  // Text in UTF-8, else Latin-1 text from an older owner.
  for (Atom target : {utf8_, Atom(XA_STRING)}) {
    XConvertSelection(x_, selection, target, property_, window_, CurrentTime);
    XFlush(x_);
    XEvent ev;
    if (!WaitFor(SelectionNotify, ev, deadline)) return std::nullopt;
    if (ev.xselection.property == None) continue;  // refused: try the next
    return Take(target, limit, deadline);
  }
  return std::nullopt;
}

}  // namespace cd::window
