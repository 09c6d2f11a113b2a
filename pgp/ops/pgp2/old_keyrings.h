// What the PGP 2 keyrings hold, read with our own packet reader (no engine is run to find
// out), and the signatures whose signer only they hold.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "pgp/format/key_listing.h"
#include "pgp/format/packets.h"
#include "pgp/ops/pgp2/legacy_gpg1.h"

namespace pgp {

// Whether one of these signers' keys is on the PGP 2 keyrings and not GnuPG's, so that gpg1
// must check the signature.
bool SignedByOldKey(const std::vector<std::string>& keyIds);

// Whether a version 3 key with this key id (16 hex digits) is on the PGP 2 keyrings, read with
// our own packet reader: no engine is run to find out.
bool OnOldKeyring(const std::string& keyId);
// True only when our reader can tell that no key on the PGP 2 keyrings has this key id: every
// key there is of version 3 and none has it. (A newer key's id takes a hash to work out.)
bool OffOldKeyrings(const std::string& keyId);
// The same for the public and the secret PGP 2 keyrings both, as a recipient's key is looked
// for. The key id of an unnamed recipient (all zeros) is off them only when they hold no secret
// key at all.
bool OffOldRings(const std::string& keyId);

// False only when no user id on the PGP 2 keyrings can match pattern as gpg1 matches user ids
// (a piece of it, in any case): a recipient that then has no old key needs no gpg1 run.
bool MayBeOnOldKeyring(const std::string& pattern);

// The version 3 keys of the public keyrings whose user id holds pattern (a piece of it, in any
// ASCII case), as gpg1's listing with trustDb (its trust database's path, or empty for a fresh
// one) gives them for choosing a recipient: key id, fingerprint, validity, and the capability to
// encrypt. nullopt when our reader can't be sure of gpg1's answer (a pattern of another form, a
// keyring not read to its end, a matching key with more than one user id, none signed by the
// key, or a revocation, or a trust database of another model), and gpg1 must list them.
std::optional<std::vector<KeyInfo>> ReadOldRecipients(const std::string& pattern,
                                                      const std::vector<std::string>& rings,
                                                      const std::string& trustDb);

// The key ids of the version 3 keys that the old tool's keyring file marks disabled: the trust
// packet after such a key has its disabled bit (0x20) set. gpg1 reads no trust packets.
std::vector<std::string> DisabledOldKeys(const std::string& keyring);

// Why gpg1 can't read a keyring file of the old kind whole (damaged, cut short, or no keyring of
// packets at all, such as a keybox or an armored file), as a sentence naming the file and the
// byte where the damage begins; empty when it can. A missing or empty file is no fault.
std::string OldKeyringFault(const std::string& keyring);
// The first fault of any of these keyrings, public and secret.
std::string RingsFault(const legacy::Rings& rings);

// The longest user id gpg1 reads: a key with a longer one stops its reading of a keyring or key
// file there.
constexpr uint64_t kMaxOldUserId = 2048;
// What is said of a key left out for such a user id, or for a secret key under a cipher gpg1
// lacks.
std::string LeftOutKeyLine(const KeyBlock& block);

// Of the secret keys the PGP 2 secret keyrings hold for these key ids (16 hex digits), one that
// gpg1 can't use, as a sentence naming the key and why: its protection (a cipher other than
// IDEA, or none), or its public key missing from the public keyrings; empty when none is such,
// or when another of them is usable.
std::string UnusableOldSecretKey(const std::vector<std::string>& keyIds);

// A detached signature (sigPath over textPath) by a signer only the PGP 2 keyrings hold, checked
// with gpg1 and said in this tool's words: whether it holds; nullopt when the signer is not such
// a key (the usual engine checks it).
std::optional<bool> VerifyOldSignature(const std::string& signer, const std::string& sigPath,
                                       const std::string& textPath, const legacy::EngineHome& home);

}  // namespace pgp
