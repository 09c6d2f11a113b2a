#include "pgp/ops/ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "pgp/format/names.h"
#include "pgp/format/probe.h"
#include "pgp/ops/common.h"
#include "pgp/ops/decrypt.h"
#include "pgp/ops/detach.h"
#include "pgp/ops/encrypt.h"
#include "pgp/ops/key_certify.h"
#include "pgp/ops/key_disable.h"
#include "pgp/ops/key_edit.h"
#include "pgp/ops/key_view.h"
#include "pgp/ops/keyops.h"
#include "pgp/ops/message_parts.h"
#include "pgp/ops/pgp2/legacy.h"
#include "pgp/system/files.h"

namespace pgp {
namespace {

// What a command reads before it runs, looked at once here.
enum class Reads {
  Nothing,
  Message,  // a message file: found among the names meant, and looked at
  KeyFile,  // a file of keys: looked for under the names with the extensions, as a message is
};

using Run = int (*)(const Request& req, const MessageInput* message, Terminal& tty);
// The exit status when the request concerns PGP 2 material and was carried out there.
using LegacyRun = std::optional<int> (*)(const Request& req, const MessageInput* message,
                                         Terminal& tty);

struct Command {
  Op op;
  Run run;
  Reads reads = Reads::Nothing;
  LegacyRun legacy = nullptr;  // tried first
  bool readsRing = false;      // a key command that reads the keyring named: it must be there
};

template <int (*F)(const Request&, Terminal&)>
int Plain(const Request& req, const MessageInput*, Terminal& tty) {
  return F(req, tty);
}

template <int (*F)(const Request&, const MessageInput&, Terminal&)>
int OnMessage(const Request& req, const MessageInput* message, Terminal& tty) {
  return F(req, *message, tty);
}

int Help(const Request&, const MessageInput*, Terminal&) { return Usage(); }

constexpr Command kCommands[] = {
    {.op = Op::Usage, .run = Help},
    {.op = Op::Encrypt, .run = Plain<EncryptOrSign>, .legacy = LegacyEncrypt},
    {.op = Op::Sign, .run = Plain<EncryptOrSign>},
    {.op = Op::SignEncrypt, .run = Plain<EncryptOrSign>},
    {.op = Op::Conventional, .run = Plain<EncryptOrSign>},
    {.op = Op::DetachSign, .run = Plain<EncryptOrSign>},
    {.op = Op::Decrypt,
     .run = OnMessage<Decrypt>,
     .reads = Reads::Message,
     .legacy = LegacyMessage},
    {.op = Op::ShowOnly,
     .run = OnMessage<Decrypt>,
     .reads = Reads::Message,
     .legacy = LegacyMessage},
    {.op = Op::Split, .run = OnMessage<Split>, .reads = Reads::Message, .legacy = LegacyMessage},
    {.op = Op::KeyGenerate, .run = Plain<GenerateKey>},
    {.op = Op::KeyAdd, .run = Plain<AddKeys>, .reads = Reads::KeyFile, .legacy = LegacyAdd},
    {.op = Op::KeyRemove, .run = Plain<RemoveKey>, .readsRing = true},
    {.op = Op::KeyExtract, .run = Plain<ExtractKey>, .readsRing = true},
    {.op = Op::KeyView, .run = Plain<ViewKeys>, .legacy = LegacyView},
    {.op = Op::KeySign, .run = Plain<CertifyKey>, .readsRing = true},
    {.op = Op::KeyRemoveSigs, .run = Plain<RemoveKeySignatures>, .readsRing = true},
    {.op = Op::KeyEdit, .run = Plain<EditKey>, .readsRing = true},
    {.op = Op::KeyDisable, .run = Plain<DisableKey>, .readsRing = true},
};

constexpr const Command* CommandOf(Op op) {
  for (const Command& c : kCommands)
    if (c.op == op) return &c;
  return nullptr;
}

constexpr int RowsOf(Op op) {
  int rows = 0;
  for (const Command& c : kCommands) rows += c.op == op;
  return rows;
}

// Every switch's command and the help have one row each. (That each row has a run function is
// for the tests that run every row: GCC 12 at -O3 does not take the address of a function
// template's instance as a constant here.)
constexpr bool OneRowEach() {
  for (const Switch& s : kSwitches)
    if (RowsOf(s.op) != 1) return false;
  return RowsOf(Op::Usage) == 1;
}
static_assert(OneRowEach(), "every command needs one row");

// The message a command reads, looked at once: every step after takes its facts from that look.
// nullopt with the exit status in status when it can't be read.
std::optional<MessageInput> LookAtMessage(const std::string& typed, int& status) {
  auto input = FindInput(typed);
  if (!input) {
    status = MissingInput(typed);
    return std::nullopt;
  }
  int fd = open(input->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    status = Fail("Can't read '" + *input + "': " + ErrnoText(errno) + ".");
    return std::nullopt;
  }
  MessageInput message{*input, Probe(fd)};
  close(fd);
  return message;
}

}  // namespace

int RunRequest(const Request& typed, Terminal& tty) {
  const Command& command = *CommandOf(typed.op);
  Request req = typed;
  if (command.reads == Reads::KeyFile)
    for (const auto& name : KeyFileCandidates(req.file))
      if (IsRegularFile(name)) {
        req.file = name;
        break;
      }
  if (auto refused = KeyFilesRefused(req)) return Fail(refused->line);
  std::optional<MessageInput> message;
  if (command.reads == Reads::Message) {
    int status = 0;
    message = LookAtMessage(req.file, status);
    if (!message) return status;
  }
  // What no engine here reads is named for what it is, before any is started.
  if (message && message->shape.newerOnly) return Fail(NewerOpenPgp(message->shape.newerVersion));
  // Only pass phrases open it, each by a scheme gpg can't use: it would ask for one in vain and
  // call the right one wrong.
  if (message && message->shape.encrypted && message->shape.unknownPassphraseScheme)
    return Fail(std::string("This message is protected with a pass-phrase scheme") +
                (message->shape.argon2 ? " (Argon2)" : "") + " that this GnuPG cannot read.");
  const MessageInput* read = message ? &*message : nullptr;
  if (command.legacy)
    if (auto status = command.legacy(req, read, tty)) return *status;
  if (IsKeyCommand(req.op))
    if (auto refused = KeyringRefused(req, command.readsRing)) return Fail(refused->line);
  return command.run(req, read, tty);
}

}  // namespace pgp
