// What every command shares: its lines to the user, its output names, a user id asked for.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "pgp/format/arguments.h"
#include "pgp/system/refusal.h"
#include "pgp/system/terminal.h"

namespace pgp {

int Usage();

int Fail(const std::string& line);  // says line on stderr, returns the failure status
void Say(const std::string& line);  // one line on stdout
// Looks at a new output name the user typed: a line saying why it can't be used, or nullopt. It
// may also change the name (give it the extension the command assumes).
using OutputCheck = std::function<std::optional<Refusal>(std::string& name)>;
// True when path is free or the user agreed to replace it. Refused, the user is asked for a new
// name, which goes through check (by default: not a folder or socket) and the same question
// again; path then holds it. False when no new name is given, or there is no terminal.
bool ConfirmOutput(Terminal& tty, std::string& path, const OutputCheck& check = nullptr);
// The check for an encryption's output: with a wipe to follow it can't be the original or
// something else than a regular file.
OutputCheck EncryptionOutputCheck(const Request& req);
// The default name of the text read from `input`: DecryptedName(input), but in the current
// folder when the input is a message pasted into the menu shell, which keeps it in a private
// folder of its own (named by CIPHERDESK_PASTE_FOLDER) and removes that after the run.
std::string TextName(const std::string& input);
// The name a pasted message's text takes once read: the file name the message carries, when it
// is a plain name for the current folder (no folder, not hidden, no switch, no control
// character) and names no device; otherwise `name`, the default.
std::string PastedTextName(const std::string& input, const std::string& carried,
                           const std::string& name);
// A user id from the command line, or asked for on tty when none was given.
std::string UserIdOrAsk(Terminal& tty, const Request& req, const std::string& why);

}  // namespace pgp
