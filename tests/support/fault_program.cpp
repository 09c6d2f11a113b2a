// The program as shipped, with one addition for the tests, kept out of the shipped binary:
// CIPHERDESK_TEST_FAULT=SIGNAL[@command] raises SIGNAL at the first key typed to the shell (or,
// with @command, to a running command), so that the tests can see a crash end the program.
// For the real displays; a scripted one has its own ways.
#include <signal.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "devices/open_device.h"
#include "program/program.h"

namespace {

class FaultyDevice : public cd::Device {
 public:
  FaultyDevice(std::unique_ptr<cd::Device> device, int signal, bool inCommand)
      : device_(std::move(device)), signal_(signal), inCommand_(inCommand) {}

  void Take(std::vector<cd::InputEvent>& out) override {
    const size_t before = out.size();
    device_->Take(out);
    for (size_t i = before; i < out.size() && signal_; ++i)
      if (out[i].type == cd::InputEvent::Type::Key && running_ == inCommand_)
        raise(std::exchange(signal_, 0));
  }
  void CommandStarted() override {
    running_ = true;
    device_->CommandStarted();
  }
  void CommandEnded() override {
    running_ = false;
    device_->CommandEnded();
  }

  bool HasMouse() const override { return device_->HasMouse(); }
  void Present(const cd::Frame& f) override { device_->Present(f); }
  int InputFd() const override { return device_->InputFd(); }
  int TimeoutMs() override { return device_->TimeoutMs(); }
  int64_t NowMs() override { return device_->NowMs(); }
  void WarpPointer(int x, int y) override { device_->WarpPointer(x, y); }
  void Bell() override { device_->Bell(); }
  void Resized() override { device_->Resized(); }
  int CommandRows() const override { return device_->CommandRows(); }

 private:
  std::unique_ptr<cd::Device> device_;
  int signal_;
  bool inCommand_;
  bool running_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  return cd::RunProgram(
      std::vector<std::string>(argv + 1, argv + argc), []() -> std::unique_ptr<cd::Device> {
        const char* hook = std::getenv("CIPHERDESK_TEST_FAULT");
        if (!hook || !*hook) return cd::OpenDevice();
        const char* at = std::strchr(hook, '@');
        const bool inCommand = at && std::strcmp(at + 1, "command") == 0;
        return std::make_unique<FaultyDevice>(cd::OpenDevice(), std::atoi(hook), inCommand);
      });
}
