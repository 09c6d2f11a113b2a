// What we read of GnuPG's own files without running it: the trust database's disabled marks, and
// whether its configuration leaves its files where we look.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace pgp {

// The fingerprints (upper-case hex) of the keys the trust database at path marks disabled: none
// when there is no such file, nullopt when it can't be read or is not one.
std::optional<std::set<std::string>> DisabledInTrustDb(const std::string& path);

// GnuPG's levels of validity (its numbers), as its trust database keeps them.
enum class KeyValidity : uint8_t {
  Unknown = 0,
  Expired = 1,
  Undefined = 2,
  Never = 3,
  Marginal = 4,
  Fully = 5,
  Ultimate = 6,
};

// The trust database read whole, for the validity gpg's signature check would give a key.
class TrustDatabase {
 public:
  // nullopt when there is no such file, or it can't be read, or is not one.
  static std::optional<TrustDatabase> Read(const std::string& path);
  // The validities were worked out under the usual trust model with its default numbers.
  bool UsualModel() const;
  // gpg would take the validities as they stand at time now: the usual model (other numbers
  // make gpg work them out again), and no check of them due.
  bool Current(int64_t now) const;
  // What gpg's signature check finds for the key of this primary fingerprint (upper-case hex):
  // Never when the key's owner trust is never, else the highest validity of its user ids;
  // Unknown when the database holds no record of the key.
  KeyValidity Validity(const std::string& fingerprint) const;
  // The key's owner trust carries the disabled mark.
  bool Disabled(const std::string& fingerprint) const;

 private:
  // Where the key's trust record begins; 0 when there is none.
  size_t TrustRecord(const std::string& fingerprint) const;

  explicit TrustDatabase(std::string bytes) : db_(std::move(bytes)) {}
  std::string db_;  // 40-byte records, the first a version record
};

// Whether the configuration files of the engine's home set none of the options that point it at
// other files or make it judge keys or times otherwise; what we read of the home then is what
// gpg would read.
bool EngineFilesWhereExpected(const std::string& home);

// Whether the configuration files of the engine's home set only options that leave a signature
// check's results as the engine's defaults give them (the key server, the listing's form...);
// with such a home the check's validity is the trust database's, as TrustDatabase reads it.
bool EngineOptionsKeepValidity(const std::string& home);

}  // namespace pgp
