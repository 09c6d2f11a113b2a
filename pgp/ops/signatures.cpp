/*
 * Turns the status lines of an engine run into messages for the user and yes/no answers.
 * ReportEngineSignatures walks the lines in order and looks ahead from a good result for its date
 * and trust. Its true only means that no mismatch or failed check was seen, so a run without
 * signatures gives true as well; EngineSignaturesHold is the strict test.
 */
#include "pgp/ops/signatures.h"

#include <cstdlib>

#include "pgp/format/key_listing.h"
#include "pgp/ops/common.h"

namespace pgp {
namespace {

// Status lines that are keyword or start with it and a blank.
size_t CountStatus(const ProcessResult& r, const std::string& keyword) {
  size_t n = 0;
  for (const auto& s : r.status)
    if (s == keyword || s.rfind(keyword + " ", 0) == 0) ++n;
  return n;
}

}  // namespace

bool EngineSawSignature(const ProcessResult& r) {
  return r.Has("NEWSIG") || r.Has("GOODSIG") || r.Has("BADSIG") || r.Has("ERRSIG") ||
         r.Has("VALIDSIG") || r.Has("EXPSIG") || r.Has("EXPKEYSIG") || r.Has("REVKEYSIG");
}

bool EngineSignaturesHold(const ProcessResult& r) {
  // Each NEWSIG needs its VALIDSIG: two signatures of which one validated give 1 >= 2, so false.
  size_t valid = CountStatus(r, "VALIDSIG");
  return valid > 0 && valid >= CountStatus(r, "NEWSIG") && !r.Has("BADSIG") && !r.Has("ERRSIG");
}

bool ReportEngineSignatures(const ProcessResult& r) {
  bool good = true;
  for (size_t i = 0; i < r.status.size(); ++i) {
    const std::string& s = r.status[i];
    if (s.rfind("GOODSIG ", 0) == 0 || s.rfind("EXPSIG ", 0) == 0 ||
        s.rfind("EXPKEYSIG ", 0) == 0 || s.rfind("REVKEYSIG ", 0) == 0) {
      std::string keyId = StatusField(s, 1);
      std::string who = StatusRest(s, 2);
      std::string when;
      for (size_t j = i + 1; j < r.status.size(); ++j)
        if (r.status[j].rfind("VALIDSIG ", 0) == 0) {
          when = ", made " + FormatDate(std::atol(StatusField(r.status[j], 3).c_str()));
          break;
        }
      Say("Good signature from user \"" + who + "\" (key ID " + keyId + when + ").");
      if (s.rfind("REVKEYSIG", 0) == 0) Say("WARNING: the signing key has been revoked.");
      if (s.rfind("EXPKEYSIG", 0) == 0) Say("WARNING: the signing key has expired.");
      // Stops at the next NEWSIG, so that the trust of a later signature isn't reported against
      // this one.
      for (size_t j = i + 1; j < r.status.size() && r.status[j].rfind("NEWSIG", 0) != 0; ++j)
        if (r.status[j].rfind("TRUST_UNDEFINED", 0) == 0 ||
            r.status[j].rfind("TRUST_NEVER", 0) == 0)
          Say("WARNING: the signing key is not certified as belonging to its user ID.");
    } else if (s.rfind("BADSIG ", 0) == 0) {
      Say("WARNING: Bad signature from user \"" + StatusRest(s, 2) +
          "\"; it doesn't match the file's contents!");
      good = false;
    } else if (s.rfind("ERRSIG ", 0) == 0) {
      std::string keyId = StatusField(s, 1);
      // Field 0 is the keyword, so 6 is ERRSIG's reason code; 9, no public key, leaves the result
      // true.
      if (StatusField(s, 6) == "9")
        Say("Can't check the signature: the signer's key (ID " + keyId +
            ") is not on your key ring.");
      else {
        Say("The signature (key ID " + keyId + ") could not be checked.");
        good = false;
      }
    }
  }
  return good;
}

}  // namespace pgp
