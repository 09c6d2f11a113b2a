#pragma once
// A program run beside the screen, not on it: its standard output read back, for the shell's
// own look-ups (the user ids on a keyring). Our tool folder is on its search path, as for the
// commands the forms run.
#include <optional>
#include <string>
#include <vector>

namespace cd {

// The standard output of `argv` once it has ended, read for at most `timeoutMs` (then it is
// killed), and at most `limit` bytes; nullopt when it cannot start, is killed or fails.
std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, int timeoutMs,
                                         size_t limit = 4 << 20);

}  // namespace cd
