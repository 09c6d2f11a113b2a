#pragma once
// The program from its arguments to its exit status, on the display device `openDevice` gives:
// the signals put in place, the shell run, the display restored and any last word said on
// standard error.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/device.h"

namespace cd {

int RunProgram(std::vector<std::string> args,
               const std::function<std::unique_ptr<Device>()>& openDevice);

}  // namespace cd
