// pgp: the classic command lines of a command-line encryption tool, carried
// out by the engine installed on this system.
#include <string>
#include <variant>
#include <vector>

#include "pgp/format/arguments.h"
#include "pgp/format/key_listing.h"
#include "pgp/ops/common.h"
#include "pgp/ops/key_lists.h"
#include "pgp/ops/ops.h"
#include "pgp/system/agent.h"
#include "pgp/system/signals.h"
#include "pgp/system/terminal.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  pgp::ParseResult parsed = pgp::ParseCommandLine(args, pgp::NamesKeyring);
  if (auto* err = std::get_if<std::string>(&parsed)) return pgp::Fail(*err);
  pgp::InstallSignalHandlers();
  pgp::Terminal tty;
  // Tab at a user id question offers the user ids that can still be used, of keys that can.
  tty.SetUserIds([] {
    std::vector<std::string> ids;
    std::string err;
    if (auto keys = pgp::ListKeys(std::nullopt, "", false, err, false))
      for (const auto& key : *keys)
        if (!key.Revoked() && !key.Expired() && !key.Disabled())
          for (const auto& uid : key.uids)
            if (uid.validity != 'r') ids.push_back(uid.text);
    return ids;
  });
  int status = pgp::RunRequest(std::get<pgp::Request>(parsed), tty);
  pgp::ForgetUnlockedKeys();
  return status;
}
