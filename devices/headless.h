#pragma once
// The scripted device: no real screen, input from a script, virtual time. For tests,
// screenshots and automation; its script language and exit statuses are a contract.
#include <cstdint>
#include <string>
#include <vector>

#include "machine/scripted_device.h"

namespace cd {

// Exit statuses of a headless run, beyond the program's own 0 (and 1 for a stop).
constexpr int kExitBadScript = 2;   // the script cannot be read, or a line is not an event
constexpr int kExitScriptDone = 3;  // the program waited for input after the last event
constexpr int kExitToolEvent = 4;   // a tool event with no command running, or a stuck command

// An event for a running command waits for the command's quiet, but no longer than this after
// the script came to it while the command ran: a command that never stops writing (a clock, a
// progress display) cannot hold a script for ever.
constexpr int64_t kLongestToolWaitMs = 30000;

struct ScriptEvent {
  // ToolShot and ToolText are Shot and Text taken while a command runs, when a tool event
  // would be typed.
  // ToolWait only waits: for the command to be quiet `quietMs`.
  enum class Kind {
    Keys,
    Mouse,
    Click,
    Buttons,
    Shot,
    Text,
    Tool,
    ToolShot,
    ToolText,
    ToolWait,
    PasteFile,  // a paste of the bytes of `file`, read when it is given
    Clipboard,  // writes what was last copied to `file` (nothing copied: an empty file)
  } kind = Kind::Keys;
  std::vector<InputEvent> inputs;  // Keys and Tool: the keystrokes (or a Break, a paste, a mouse)
  int x = 0, y = 0, buttons = 0;   // Mouse, Click; Buttons: only `buttons`
  std::string file;                // Shot, Text, ToolShot, ToolText, PasteFile, Clipboard
  int64_t quietMs = 100;           // the events for a command: the quiet they wait for
  // The events that belong to a running command.
  bool ForCommand() const {
    return kind == Kind::Tool || kind == Kind::ToolShot || kind == Kind::ToolText ||
           kind == Kind::ToolWait;
  }
  int line = 0;
};

// Parses a whole script; throws ProgramEnd with kExitBadScript naming `name` and the line.
std::vector<ScriptEvent> ParseScript(const std::string& text, const std::string& name);

class HeadlessDevice : public ScriptedDevice {
 public:
  HeadlessDevice(std::vector<ScriptEvent> script, std::string name, bool mouse);
  // Reads the script named by CIPHERDESK_SCRIPT (none: an empty script).
  static std::unique_ptr<Device> FromEnvironment();

  bool HasMouse() const override { return mouse_; }
  void Present(const Frame& f) override { frame_ = f; }
  bool TakeFor(const WaitRequest& req, std::vector<InputEvent>& out) override;
  int TimeoutFor(const WaitRequest& req) override;
  int64_t NowMs() override { return clock_; }
  // A command's start begins the wait of the event the script is at anew.
  void CommandStarted() override { dueFor_ = SIZE_MAX; }
  bool Copy(std::string_view text) override {
    clipboard_ = text;
    return true;
  }

 private:
  void Apply(const ScriptEvent& ev, std::vector<InputEvent>& out);
  [[noreturn]] void Fail(int status, const std::string& what, int line);
  int64_t Quiet(const WaitRequest& req) const;

  std::vector<ScriptEvent> script_;
  size_t next_ = 0;
  std::string name_;
  bool mouse_;
  Frame frame_;
  int64_t clock_ = 0;
  bool releasePending_ = false;
  int releaseX_ = 0, releaseY_ = 0;
  std::string clipboard_;
  int64_t typedAt_ = -1;  // when the last tool event typed to the command (monotonic ms)
  // The event for the command the script waits on, and since when (monotonic ms).
  size_t dueFor_ = SIZE_MAX;
  int64_t dueSince_ = 0;

 protected:
  // Real time, in which a command's quiet is measured (a test gives its own).
  virtual int64_t RealMs() const { return MonotonicMs(); }
};

}  // namespace cd
