#pragma once
// One command line run on the screen: checked, split, started in a pseudo-terminal whose
// output is drawn on the screen. It does not wait: the machine's event loop waits on its
// descriptors, calls Service, and hands it the keys typed while it runs.
#include <poll.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "machine/machine.h"
#include "machine/screen.h"

namespace cd {

class CommandRun final : public CommandSession {
 public:
  // `mouseMode` hears each change of what the command asks of the mouse (Console::SetMouseMode).
  CommandRun(Screen& screen, std::function<void()> bell,
             std::function<void(int)> mouseMode = nullptr);
  ~CommandRun();  // hangs up a command still running
  CommandRun(const CommandRun&) = delete;
  CommandRun& operator=(const CommandRun&) = delete;

  // Starts the line's program in a terminal of `rows` x 80. False when nothing runs, with the
  // reason on the screen when there is one.
  bool Start(std::string_view line, int rows);
  // The descriptors to wait on (appended), then Service after every wait.
  void AddFds(std::vector<pollfd>& fds) const override;
  void Service() override;
  // How long the loop may wait before Service must be called again, or -1 for no limit.
  int TimeoutMs() const override;
  // The command has ended and its output has been drawn.
  bool Done() const override;
  // How long the command has written nothing.
  int64_t QuietMs() const override;
  // A key as PollKey reports it, sent the way a terminal sends it.
  void Key(std::string_view key) override;
  // Pasted text, bracketed where the command asked for it; a paste that does not fit in what
  // waits to be written is cut short, never its closing marker.
  void Paste(std::string_view text) override;
  // The mouse as the command's mouse mode asks for it.
  void Mouse(int row, int col, int buttons, int wheel, unsigned mods) override;
  // The display's rows changed: the command's terminal follows and the command is told.
  void Resize(int rows) override;
  // The command's cursor as it is drawn.
  bool Cursor(int& row, int& col) const override;
  // After Done: leaves the cursor below the command's output.
  void Finish();

 private:
  struct State;
  Screen& screen_;
  std::function<void()> bell_;
  std::function<void(int)> mouseMode_;
  std::unique_ptr<State> state_;
};

// Runs `line` on the machine's screen and returns when it has ended and its output is drawn.
void RunCommand(Machine& m, std::string_view line);

}  // namespace cd
