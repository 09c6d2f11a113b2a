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
#include "pgp/ops/keyops.h"
#include "pgp/ops/message_parts.h"
#include "pgp/ops/pgp2/legacy.h"
#include "pgp/system/files.h"

namespace pgp {

int RunRequest(const Request& typed, Terminal& tty) {
  Request req = typed;
  // A file of keys is looked for under the names with the extensions, as a message is.
  if (req.op == Op::KeyAdd)
    for (const auto& name : KeyFileCandidates(req.file))
      if (IsRegularFile(name)) {
        req.file = name;
        break;
      }
  if (auto refused = KeyFilesRefused(req)) return Fail(refused->line);
  // A message is looked at once, here; every step after takes its facts from that look.
  std::optional<MessageInput> message;
  if (req.op == Op::Decrypt || req.op == Op::ShowOnly || req.op == Op::Split) {
    auto input = FindInput(req.file);
    if (!input) return MissingInput(req.file);
    int fd = open(input->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("Can't read '" + *input + "': " + ErrnoText(errno) + ".");
    message = MessageInput{*input, Probe(fd)};
    close(fd);
  }
  // What no engine here reads is named for what it is, before any is started.
  if (message && message->shape.newerOnly) return Fail(NewerOpenPgp(message->shape.newerVersion));
  // Only pass phrases open it, each by a scheme gpg can't use: it would ask for one in vain and
  // call the right one wrong.
  if (message && message->shape.encrypted && message->shape.unknownPassphraseScheme)
    return Fail(std::string("This message is protected with a pass-phrase scheme") +
                (message->shape.argon2 ? " (Argon2)" : "") + " that this GnuPG cannot read.");
  if (auto status = RunLegacy(req, message ? &*message : nullptr, tty)) return *status;
  switch (req.op) {
    case Op::Usage:
      return Usage();
    case Op::Encrypt:
    case Op::Sign:
    case Op::SignEncrypt:
    case Op::Conventional:
    case Op::DetachSign:
      return EncryptOrSign(req, tty);
    case Op::Decrypt:
    case Op::ShowOnly:
      return Decrypt(req, *message, tty);
    case Op::Split:
      return Split(req, *message, tty);
    default:
      return KeyCommand(req, tty);
  }
}

}  // namespace pgp
