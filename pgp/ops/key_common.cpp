/*
 * Helpers that the key commands build on: they turn a request into one key, word the lines that
 * describe keys and keyrings, assemble engine arguments, and take the lock for trust changes.
 * FindKey comes first in a command, and the fingerprint of the key it returns then names that key
 * in later engine runs. Functions that can fail return an empty result, and the caller turns that
 * into its own failure status.
 */
#include "pgp/ops/key_common.h"

#include "pgp/ops/common.h"
#include "pgp/ops/key_lists.h"
#include "pgp/system/keyrings.h"
#include "pgp/system/visible_text.h"

namespace pgp {

// The name is dereferenced only for a non-default keyring, so IsDefaultKeyring has to hold for an
// absent one.
std::string KeyringName(const std::optional<std::string>& keyring) {
  return IsDefaultKeyring(keyring) ? "default key ring" : "key ring '" + *keyring + "'";
}

namespace {

// A curve name wins over the algorithm number. Otherwise the size is appended, so algorithm 17
// with 1024 bits gives "dsa1024", and an unlisted number such as 99 gives "algo99" without a size.
std::string AlgoName(const KeyInfo& k) {
  if (!k.curve.empty()) return k.curve;
  switch (k.algo) {
    case 1:
    case 2:
    case 3:
      return "rsa" + std::to_string(k.bits);
    case 16:
      return "elg" + std::to_string(k.bits);
    case 17:
      return "dsa" + std::to_string(k.bits);
    default:
      return "algo" + std::to_string(k.algo);
  }
}

}  // namespace

void Describe(const KeyInfo& k) {
  Say("Key for user ID: " + VisibleText(k.PrimaryUid()));
  Say(std::to_string(k.bits) + "-bit " + AlgoName(k) + " key, key ID " + k.keyId + ", created " +
      FormatDate(k.created) + (k.hasSecret ? " (your own key)" : ""));
}

std::optional<KeyInfo> FindKey(const Request& req, Terminal& tty, const std::string& which,
                               bool withSigs, std::string& err) {
  const std::string uid = UserIdOrAsk(tty, req, which);
  const std::optional<std::string>& keyring = req.keyring;
  if (uid.empty()) {
    err = "No user ID given.";
    return std::nullopt;
  }
  auto keys = ListKeys(keyring, uid, withSigs, err);
  if (!keys) return std::nullopt;
  if (keys->empty()) {
    err = "No key found for user ID \"" + uid + "\" in the " + KeyringName(keyring) + ".";
    return std::nullopt;
  }
  // Several matches are not an error; the notice tells the user that the description shown next is
  // of the first one.
  if (keys->size() > 1)
    Say(std::to_string(keys->size()) + " keys match \"" + uid + "\"; using the first one.");
  return keys->front();
}

std::vector<std::string> KeyringArgsWith(const std::optional<std::string>& keyring,
                                         std::initializer_list<std::string> rest, TrustDb trust) {
  std::vector<std::string> args = KeyringArgs(keyring, trust);
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

std::unique_ptr<FileLock> LockTrustChanges(std::string& err) {
  return FileLock::Take(
      GnupgHomeDir() + "/pgp-trust.lock",
      [] { Say("Another run is changing the trust database; waiting for it to finish."); }, err);
}

// Without the new-key bit the line speaks of the secret key alone, and secretAdded is not looked
// at. With it, secretAdded only picks the ending: ", with its secret key." or a plain full stop.
std::string AddedKeyLine(const ImportedKey& k, const std::string& keyId, const std::string& uid) {
  const bool pub = k.changes & ImportedKey::kNewKey;
  std::string line = pub ? "Added: key ID " + keyId : "Added the secret key of key ID " + keyId;
  if (!uid.empty()) line += ", user ID \"" + uid + "\"";
  return line + (pub && k.secretAdded ? ", with its secret key." : ".");
}

std::optional<std::string> NewPassphrase(const std::string& first, Terminal& tty) {
  auto p1 = tty.AskHidden(first);
  if (!p1) return std::nullopt;
  auto p2 = tty.AskHidden("Enter same pass phrase again: ");
  // A prompt that yields nothing counts as a mismatch too. Two empty entries are equal and come
  // back as an empty phrase, which the caller has to handle.
  if (!p2 || *p1 != *p2) return std::nullopt;
  return p1;
}

}  // namespace pgp
