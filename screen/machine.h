#pragma once
// The platform operations the shell is written against: screen, text, keyboard, clock, mouse
// driver, command processor and the end of the program. Device independent.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device.h"
#include "mouse.h"
#include "screen.h"

namespace cd {

// Thrown to unwind to main, which restores the display and exits with `status`.
struct ProgramEnd {
  int status = 0;
  std::string message;  // for standard error, when not empty
};

enum class Shape { Line, Box, FilledBox };

class Machine {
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
  // The same, but Esc on an empty line gives up the answer: nullopt, after a line end.
  std::optional<std::string> ReadAnswerOrLeave(std::string_view prompt, bool questionMark);

  // --- program and command processor
  void RunCommand(std::string_view line);
  std::string CommandTail() const;
  [[noreturn]] void EndProgram();

  // --- mouse
  MouseRegs mouseRegs;
  void MouseDriver(int16_t& m0, int16_t& m1, int16_t& m2, int16_t& m3);
  int16_t DetectMouse();

  // A refused platform operation: message on the screen, a key, then the end.
  [[noreturn]] void Stop(std::string_view message);

  // --- for the command runner and the devices
  Screen& screen() { return screen_; }
  const Screen& screen() const { return screen_; }
  Device& device() { return *device_; }
  MouseDriverEmu& mouse() { return mouse_; }
  Frame CurrentFrame() const;
  // Presents the frame and waits as `req` says, handling what arrives.
  void Pump(const WaitRequest& req);
  // Keys that have been typed and not yet read.
  std::deque<std::string>& keyboard() { return keyboard_; }
  // Handles a mouse movement or a Close event the same way in every state.
  void HandleMouse(const InputEvent& ev);
  // The display went away (the same as Exit), or an end signal asked for the end (the program
  // then ends with 128 + the signal).
  [[noreturn]] void EndForClose(int signal = 0);
  // Ends the program (status 128 + the signal) when an end signal has arrived.
  void EndIfSignalled();

 private:
  void Dispatch(const InputEvent& ev);
  void EraseTyped();
  std::string WaitKey(WaitKind kind);
  std::optional<std::string> ReadLine(std::string_view prompt, bool questionMark, bool escLeaves);

  std::unique_ptr<Device> device_;
  std::vector<std::string> args_;
  Screen screen_;
  MouseDriverEmu mouse_;
  std::deque<std::string> keyboard_;
  uint64_t keysArrived_ = 0;
  bool answering_ = false;
  bool stopping_ = false;
  std::vector<std::pair<int, int>> typed_;  // cells of the characters ReadAnswer has echoed
};

// The answer ReadAnswer takes from a typed line, or nullopt when the line must be typed again.
struct ParsedAnswer {
  bool ok = false;
  std::string answer;
};
ParsedAnswer ParseAnswer(std::string_view line);

// The shell's hit cell: pixel / 8 + 1, rounded to the nearest integer, halves to even.
int HitCell(int pixel);

}  // namespace cd
