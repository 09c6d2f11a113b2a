#include "pgp/ops/key_lists.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pgp/system/agent.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/keyrings.h"

namespace pgp {

bool NamesKeyring(const std::string& path) {
  if (IsKeyringFile(path)) return true;
  std::string kind = NodeKind(path);
  return !kind.empty() && kind != "a folder";
}

bool IsKeyringFile(const std::string& path) {
  if (!IsRegularFile(path)) return false;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char head[12];
  ssize_t n = read(fd, head, sizeof head);
  close(fd);
  return n > 0 && IsKeyringHead(std::string_view(head, static_cast<size_t>(n)));
}

namespace {

std::optional<std::vector<KeyInfo>> List(const std::vector<std::string>& args,
                                         const std::string& pattern, std::string& err) {
  EngineCall call;
  call.args = {"--with-colons", "--fixed-list-mode"};
  call.args.insert(call.args.end(), args.begin(), args.end());
  call.args.push_back("--");
  if (!pattern.empty()) call.args.push_back(pattern);
  ProcessResult r = RunEngine(call);
  // A pattern matching nothing makes the engine fail; that is an empty list.
  if (r.exitCode == 127) {
    err = FailureReason(r);
    return std::nullopt;
  }
  return ParseColonListing(r.out);
}

}  // namespace

std::optional<std::vector<KeyInfo>> ListSecretKeys(const std::string& pattern, std::string& err) {
  return List({"--list-secret-keys"}, pattern, err);
}

std::optional<std::vector<KeyInfo>> ListKeys(const std::optional<std::string>& keyring,
                                             const std::string& pattern, bool withSigs,
                                             std::string& err, bool withTrust) {
  // The user's own keys are those whose keygrip the agent holds a secret for; asking the agent
  // once, while the keys are listed, costs far less than listing the secret keys as well.
  SecretKeygrips secrets;
  std::vector<std::string> args = KeyringArgs(keyring);
  args.push_back("--with-keygrip");
  if (!withTrust) args.push_back("--no-expensive-trust-checks");
  args.push_back(withSigs ? "--list-sigs" : "--list-keys");
  auto keys = List(args, pattern, err);
  if (!keys) return keys;
  const auto& held = secrets.Get();
  for (auto& k : *keys) {
    k.hasSecret = held.count(k.keygrip) > 0;
    for (const auto& s : k.subkeys) k.hasSecret = k.hasSecret || held.count(s.keygrip) > 0;
  }
  return keys;
}

}  // namespace pgp
