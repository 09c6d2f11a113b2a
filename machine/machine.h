#pragma once
// The platform operations the shell is written against: screen, text, keyboard, clock, mouse
// driver, the event loop a running command is served by, and the end of the program. Device
// independent; the command processor itself lives above it (command/).
#include <poll.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/answer.h"
#include "machine/device.h"
#include "machine/mouse.h"
#include "machine/pasted_message.h"
#include "machine/screen.h"
#include "machine/scripted_device.h"

namespace cd {

// Thrown to unwind to main, which restores the display and exits with `status`.
struct ProgramEnd {
  int status = 0;
  std::string message;  // for standard error, when not empty
};

enum class Shape { Line, Box, FilledBox };

// A command running on the screen as the event loop sees it. The command processor (command/)
// implements it; the machine only waits on it and hands it keys.
class CommandSession {
 public:
  virtual ~CommandSession() = default;
  // The descriptors to wait on (appended), then Service after every wait.
  virtual void AddFds(std::vector<pollfd>& fds) const = 0;
  virtual void Service() = 0;
  // How long the loop may wait before Service must be called again, or -1 for no limit.
  virtual int TimeoutMs() const = 0;
  // The command has ended and its output has been drawn.
  virtual bool Done() const = 0;
  // How long the command has written nothing.
  virtual int64_t QuietMs() const = 0;
  // A key as PollKey reports it.
  virtual void Key(std::string_view key) = 0;
  // Text pasted while it runs.
  virtual void Paste(std::string_view text) = 0;
  // The pointer over text cell (row, col), 1-based, with button status `buttons` (1 left, 2
  // right, 4 middle) and modifiers `mods`; `wheel` notches turned there (positive away from the
  // user).
  virtual void Mouse(int /*row*/, int /*col*/, int /*buttons*/, int /*wheel*/, unsigned /*mods*/) {}
  // The display's rows changed.
  virtual void Resize(int rows) = 0;
  // Where the command's cursor is shown (1-based), or false while it has it hidden.
  virtual bool Cursor(int& /*row*/, int& /*col*/) const { return false; }
};

class Machine final : private AnswerHost {
 public:
  Machine(std::unique_ptr<Device> device, std::vector<std::string> args);
  ~Machine();

  // --- screen and text
  void OpenScreen();
  void SetColours(int foreground, int background);
  void ClearScreen();
  void Locate(int row, int col);
  void Locate(int row, int col, int cursor);
  void PrintText(std::string_view text, bool lineEnd);
  void DrawLine(int x1, int y1, int x2, int y2, int colour, Shape shape);

  // --- keyboard and time
  std::string PollKey();
  static std::string UpperCase(std::string_view text);
  void Sleep(int seconds);
  std::string ReadAnswer(std::string_view prompt, bool questionMark);
  // Drops the keys typed and not yet read.
  void DropTypedKeys() { keyboard_.clear(); }
  // The same, but Esc on an empty line gives up the answer: nullopt, after a line end.
  std::optional<std::string> ReadAnswerOrLeave(std::string_view prompt, bool questionMark,
                                               const AnswerHelp& help = {});

  // --- program and command processor (RunCommand in command/runner.h starts the command)
  // Runs the event loop with `command` receiving the keys until it is done; the messages pasted
  // for it go when it has ended.
  void Converse(CommandSession& command);
  // Removes the messages pasted into answers (a form left without a run).
  void ForgetPastes();
  const PastedMessages& pastes() const { return pastes_; }
  // Puts `text` on the display's clipboard; false where the display has none.
  bool CopyToClipboard(std::string_view text) { return device_->Copy(text); }
  std::string CommandTail() const;
  [[noreturn]] void EndProgram();

  // --- mouse
  MouseRegs mouseRegs;
  void MouseDriver(int16_t& m0, int16_t& m1, int16_t& m2, int16_t& m3);
  int16_t DetectMouse();

  // A refused platform operation: message on the screen, a key, then the end.
  [[noreturn]] void Stop(std::string_view message);

  // --- for the tests
  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  Frame CurrentFrame() const;
  // Whether the device shows blinking cells blinking and one is on the screen.
  bool Blinking() const { return device_->Blinks() && screen_.HasBlinking(); }
  Device& device() { return *device_; }
  const MouseDriverEmu& mouse() const { return mouse_; }
  // Keys that have been typed and not yet read.
  const std::deque<std::string>& keyboard() const { return keyboard_; }
  // The event loop's wait (poll(2) unless a test puts its own).
  using PollFunction = std::function<int(pollfd*, nfds_t, int)>;
  void SetPollForTesting(PollFunction poll) { poll_ = std::move(poll); }

 private:
  // The event loop: presents the frame, then waits on every source at once (the device, the
  // signal pipe, a running command) until input arrives or the wait's time is up, and handles
  // what arrived.
  void Pump(WaitRequest req);
  // Sleeps in poll until the device, the signal pipe or the command has something, or the
  // nearest of `timeout` (-1: none) and their own deadlines passes.
  void SleepUntilReady(const WaitRequest& req, int64_t timeout, std::vector<pollfd>& fds);
  // What the signals that arrived ask for: a new size, a stop, going on after one.
  void HandleSignals();
  // A poll that may sleep: it does only when the program has polled before and seen nothing
  // change since, so that a loop reading keys and the mouse sleeps until there is input.
  void PollWait(WaitKind kind);
  void Dispatch(const InputEvent& ev);
  // The display went away (the same as Exit), or an end signal asked for the end (the program
  // then ends with 128 + the signal).
  [[noreturn]] void EndForClose(int signal = 0);
  void EndIfSignalled();
  std::string WaitKey(WaitKind kind);
  // What the answer asks of the machine.
  std::string AnswerKey() override;
  int DoubleClickMs() override;
  void Bell() override;
  [[noreturn]] void Break() override;
  void Paste(const InputEvent& ev);
  // A paste holding an armored message into a file-name answer: kept as a file, whose name
  // answers. False when the paste holds none, and it is typed as any other.
  bool PasteMessage(const InputEvent& ev);

  std::unique_ptr<Device> device_;
  ScriptedDevice* scripted_;  // the device, when it plays a script
  std::vector<std::string> args_;
  Screen screen_;
  MouseDriverEmu mouse_;
  std::deque<std::string> keyboard_;
  uint64_t keysArrived_ = 0;
  bool stopping_ = false;
  AnswerReader answer_;
  CommandSession* command_ = nullptr;  // the command running, if one is
  PastedMessages pastes_;
  PollFunction poll_;
  // What the program could see at the last poll, and whether that poll brought anything.
  struct Seen {
    uint64_t version = 0, keys = 0;
    int x = -1, y = -1, buttons = -1, level = 0;
    bool operator==(const Seen&) const = default;
  };
  Seen Looked() const;
  Seen lastPoll_;
  bool lastPollEmpty_ = false;
};

// The shell's hit cell: pixel / 8 + 1, rounded to the nearest integer, halves to even.
int HitCell(int pixel);

}  // namespace cd
