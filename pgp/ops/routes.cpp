// The route table, and where this user's keys are.
#include "pgp/ops/routes.h"

#include <algorithm>
#include <set>

#include "pgp/format/key_listing.h"
#include "pgp/ops/pgp2/legacy_gpg1.h"
#include "pgp/ops/pgp2/modern_keys.h"
#include "pgp/ops/pgp2/old_keyrings.h"
#include "pgp/system/engine.h"
#include "pgp/system/keyrings.h"

namespace pgp {
namespace {

// What a case reads: the message's shape, and where its keys are.
struct Facts {
  const MessageShape& shape;
  KeyPlaces& keys;

  // Encrypted data without an integrity check behind a version 3 RSA session key, as PGP 2,
  // PGP 5 and 6, older GnuPG and gpg1 without its check write it; or the single-key form of
  // PGP 2, with no session key at all.
  bool OldStyleEncrypted() const { return shape.pgp2 == Pgp2Kind::Message || shape.singleKeyPgp2; }
  bool SignatureFirst() const { return !shape.encrypted && shape.signatureFirst; }
  bool OldSigner() const {
    return !shape.pgp2Signer.empty() && keys.OldStyleSignerIsOld(shape.pgp2Signer);
  }
};

struct Case {
  Engine engine;
  Pipeline pipeline;
  Question question;
  const char* when;
  bool (*fits)(const Facts&);
};

using enum Engine;
using enum Pipeline;
using enum Question;

// The first case that fits decides. A message's shape alone can't tell a PGP 2 message from
// another old-style one: where its recipient's secret key is can, so GnuPG's keys are asked
// about first, and gpg1 gets only what the PGP 2 keyrings may hold.
constexpr Case kCases[] = {
    {Gpg, Usual, None, "key material, not a message",
     [](const Facts& f) { return f.shape.pgp2 == Pgp2Kind::Keys; }},
    {Gpg, NoIntegrity, DecryptAnyway, "an old-style encrypted message to a key GnuPG holds",
     [](const Facts& f) {
       return f.OldStyleEncrypted() && !f.shape.recipients.empty() &&
              f.keys.GnupgHoldsSecret(f.shape.recipients);
     }},
    {Gpg1, NoIntegrity, DecryptAnyway,
     "a PGP 2 message: single-key, or to a key the PGP 2 keyrings may hold",
     [](const Facts& f) {
       return f.OldStyleEncrypted() &&
              (f.shape.recipients.empty() || f.keys.OldRingsMayHold(f.shape.recipients));
     }},
    {Gpg, NoIntegrity, DecryptAnyway, "encrypted data without an integrity check",
     [](const Facts& f) { return f.shape.encrypted && f.shape.noIntegrity; }},
    {Gpg1, SignatureFirst, None, "signatures ahead of the text, a PGP 2 signer's",
     [](const Facts& f) { return f.SignatureFirst() && f.OldSigner(); }},
    {Gpg, SignatureFirst, None, "signatures ahead of the text",
     [](const Facts& f) { return f.SignatureFirst(); }},
    {Gpg1, Usual, None, "a PGP 2 signed message by a PGP 2 signer",
     [](const Facts& f) { return f.shape.pgp2 == Pgp2Kind::Signed && f.OldSigner(); }},
    {Gpg1, Usual, SignedFile, "a PGP 2 signature certificate by a PGP 2 signer",
     [](const Facts& f) { return f.shape.pgp2 == Pgp2Kind::DetachedSig && f.OldSigner(); }},
    {Gpg1, Usual, None, "a signed message by a key only the PGP 2 keyrings hold",
     [](const Facts& f) {
       return f.shape.pgp2 == Pgp2Kind::None && !f.shape.encrypted &&
              f.shape.wrapping != Wrapping::ClearSigned && !f.shape.signers.empty() &&
              f.keys.SignedByOldKey(f.shape.signers);
     }},
    {Gpg, Usual, None, "anything else", [](const Facts&) { return true; }},
};

// One gpg run: does it list a secret key or subkey of one of these key ids as present (not a
// stub: the fifteenth field of its line is not "#")?
bool ListedAsSecret(const std::vector<std::string>& keyIds) {
  EngineCall call;
  call.args = {"--with-colons", "--list-secret-keys", "--"};
  for (const auto& id : keyIds) call.args.push_back("0x" + id);
  ProcessResult r = RunEngine(call);
  const std::set<std::string> wanted(keyIds.begin(), keyIds.end());
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::vector<std::string> f;
    for (size_t from = at;;) {
      size_t colon = r.out.find(':', from);
      if (colon == std::string::npos || colon > end) {
        f.push_back(r.out.substr(from, end - from));
        break;
      }
      f.push_back(r.out.substr(from, colon - from));
      from = colon + 1;
    }
    at = end + 1;
    if (f.size() > 14 && (f[0] == "sec" || f[0] == "ssb") && wanted.count(f[4]) && f[14] != "#")
      return true;
  }
  return false;
}

}  // namespace

Route ChooseRoute(const MessageShape& shape, KeyPlaces& keys) {
  const Facts facts{shape, keys};
  for (const Case& c : kCases)
    if (c.fits(facts)) return Route{c.engine, c.pipeline, c.question, c.when};
  return Route{};
}

bool KeysOnFile::GnupgHoldsSecret(const std::vector<std::string>& keyIds) {
  if (keyIds.empty()) return false;
  // GnuPG's keyring and the agent's keygrips answer most messages; gpg is asked the rest.
  if (auto known = legacy::SecretKeyOnFile(GnupgHomeDir(), keyIds)) return *known;
  return ListedAsSecret(keyIds);
}

bool KeysOnFile::OldRingsMayHold(const std::vector<std::string>& keyIds) {
  return std::any_of(keyIds.begin(), keyIds.end(),
                     [](const std::string& id) { return !OffOldRings(id); });
}

bool KeysOnFile::OldStyleSignerIsOld(const std::string& keyId) {
  // A signer the PGP 2 keyrings hold is gpg1's at once; the usual engine's keys are looked at
  // only for one they don't.
  return OnOldKeyring(keyId) || !legacy::ModernSigner(keyId);
}

bool KeysOnFile::SignedByOldKey(const std::vector<std::string>& keyIds) {
  return pgp::SignedByOldKey(keyIds);
}

}  // namespace pgp
