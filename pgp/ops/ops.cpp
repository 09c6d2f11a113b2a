/*
 * Settles the name of a key file, lets a refusal end the run, then offers the request to the PGP 2
 * operations before the modern ones.
 */
#include "pgp/ops/ops.h"

#include "pgp/format/names.h"
#include "pgp/ops/common.h"
#include "pgp/ops/decrypt.h"
#include "pgp/ops/detach.h"
#include "pgp/ops/encrypt.h"
#include "pgp/ops/keyops.h"
#include "pgp/ops/pgp2/legacy.h"
#include "pgp/system/files.h"

namespace pgp {

int RunRequest(const Request& typed, Terminal& tty) {
  Request req = typed;
  // A file of keys is looked for under the names with the extensions, as a message is.
  if (req.op == Op::KeyAdd)
    for (const auto& name : KeyFileCandidates(req.file))
      if (IsRegularFile(name)) {
        // The first regular file wins; with none, the name stays as typed.
        req.file = name;
        break;
      }
  if (auto refused = KeyFilesRefused(req)) return Fail(*refused);
  // A failure's status ends the run here too; only nullopt reaches the switch.
  if (auto status = RunLegacy(req, tty)) return *status;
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
      return Decrypt(req, tty);
    case Op::Split:
      return Split(req, tty);
    // KeyAdd and KeyView land here once RunLegacy declines them, as would any Op without a case.
    default:
      return KeyCommand(req, tty);
  }
}

}  // namespace pgp
