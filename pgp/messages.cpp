// Encrypting, signing, decrypting and splitting messages.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "engine.h"
#include "files.h"
#include "keys.h"
#include "names.h"
#include "ops.h"
#include "terminal.h"

namespace pgp {
namespace {

// Shown by AcceptRecipient just before it asks for a yes, so the user sees the reason for the
// question.
const char kNotCertified[] =
    "WARNING: this key is not certified as belonging to the user ID shown.";

// The encryption key for one user id, or a failure line in err.
std::optional<KeyInfo> RecipientKey(const std::string& uid, std::string& err) {
  // A nullopt result means the listing itself failed and err is already filled in. An empty list
  // is a different case, and the message for it is made here.
  auto keys = ListKeys(std::nullopt, uid, false, err);
  if (!keys) return std::nullopt;
  if (keys->empty()) {
    err = "No public key found for user ID \"" + uid + "\".";
    return std::nullopt;
  }
  // The first usable key in listing order wins, so one revoked or expired key doesn't hide a good
  // one with the same user ID.
  for (const auto& k : *keys)
    if (k.CanEncrypt() && !k.Disabled() && !k.Revoked() && !k.Expired()) return k;
  // No key was usable, and the list is known not to be empty, so front() is valid. Only the first
  // key is explained, and the order of the tests decides the wording: a key both revoked and
  // expired is reported as revoked.
  const KeyInfo& k = keys->front();
  std::string why = k.Revoked()    ? "it has been revoked"
                    : k.Expired()  ? "it has expired"
                    : k.Disabled() ? "it is disabled"
                                   : "it has no encryption key";
  err = "The key for user ID \"" + uid + "\" can't be used: " + why + ".";
  return std::nullopt;
}

// Keys not known to belong to their user id need the user's word first.
bool AcceptRecipient(const KeyInfo& k) {
  // In the engine's listings 'f' is full and 'u' ultimate validity. Any other value, marginal
  // included, leads to the question below.
  if (k.validity == 'f' || k.validity == 'u') return true;
  Say("Key for user ID: " + k.PrimaryUid());
  Say(kNotCertified);
  return Terminal::Get().AskYesNo("Are you sure you want to use this public key (y/N)? ");
}

// Picks the first secret key that can sign and is neither revoked nor expired. The error text
// depends on whether the user named a signer, but a failed listing keeps the err set by
// ListSecretKeys.
std::optional<KeyInfo> SigningKey(const std::optional<std::string>& signer, std::string& err) {
  auto keys = ListSecretKeys(signer.value_or(""), err);
  if (!keys) return std::nullopt;
  for (const auto& k : *keys)
    if (k.CanSign() && !k.Revoked() && !k.Expired()) return k;
  err = signer ? "No secret key found for user ID \"" + *signer + "\"."
               : std::string("You have no secret key to sign with.");
  return std::nullopt;
}

// Returns one field of a status line, counting from 0 with the keyword itself as field 0. In
// "GOODSIG ABCD Ann Lee", field 1 starts after the space at index 7, so substr(8, 4) gives "ABCD".
// Each single space separates, so two in a row enclose an empty field. A line with too few fields
// gives "".
std::string ArgOrEmpty(const std::string& line, size_t field) {
  size_t pos = 0;
  for (size_t i = 0; i < field && pos != std::string::npos; ++i) {
    pos = line.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  if (pos == std::string::npos) return "";
  size_t end = line.find(' ', pos);
  return line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

// Like ArgOrEmpty, but keeps everything from the field to the end of the line, because user IDs
// contain spaces: field 2 of "GOODSIG ABCD Ann Lee" is "Ann Lee".
std::string Rest(const std::string& line, size_t field) {
  size_t pos = 0;
  for (size_t i = 0; i < field && pos != std::string::npos; ++i) {
    pos = line.find(' ', pos);
    if (pos != std::string::npos) ++pos;
  }
  return pos == std::string::npos ? "" : line.substr(pos);
}

// Reports the signature checks found in the status lines; false when a
// signature did not match.
bool ReportSignatures(const ProcessResult& r) {
  bool good = true;
  for (size_t i = 0; i < r.status.size(); ++i) {
    const std::string& s = r.status[i];
    // All four keywords mean that the signature matches the data. They differ in whether the
    // signature or its key has expired or been revoked, so none of them clears good. The trailing
    // space in each prefix keeps a longer keyword from matching.
    if (s.rfind("GOODSIG ", 0) == 0 || s.rfind("EXPSIG ", 0) == 0 ||
        s.rfind("EXPKEYSIG ", 0) == 0 || s.rfind("REVKEYSIG ", 0) == 0) {
      std::string keyId = ArgOrEmpty(s, 1);
      std::string who = Rest(s, 2);
      std::string when;
      // The signing time isn't in the GOODSIG line but in the VALIDSIG line that follows it, where
      // field 3 is the time in seconds since the epoch.
      for (size_t j = i + 1; j < r.status.size(); ++j)
        if (r.status[j].rfind("VALIDSIG ", 0) == 0) {
          when = ", made " + FormatDate(std::atol(ArgOrEmpty(r.status[j], 3).c_str()));
          break;
        }
      Say("Good signature from user \"" + who + "\" (key ID " + keyId + when + ").");
      if (s.rfind("REVKEYSIG", 0) == 0) Say("WARNING: the signing key has been revoked.");
      if (s.rfind("EXPKEYSIG", 0) == 0) Say("WARNING: the signing key has expired.");
      // NEWSIG opens the next signature's group of lines, so stopping there keeps one signer's
      // trust warning from being printed for another.
      for (size_t j = i + 1; j < r.status.size() && r.status[j].rfind("NEWSIG", 0) != 0; ++j)
        if (r.status[j].rfind("TRUST_UNDEFINED", 0) == 0 || r.status[j].rfind("TRUST_NEVER", 0) == 0)
          Say("WARNING: the signing key is not certified as belonging to its user ID.");
    } else if (s.rfind("BADSIG ", 0) == 0) {
      Say("WARNING: Bad signature from user \"" + Rest(s, 2) +
          "\"; it doesn't match the file's contents!");
      good = false;
    } else if (s.rfind("ERRSIG ", 0) == 0) {
      std::string keyId = ArgOrEmpty(s, 1);
      // Field 6 of ERRSIG is the reason code, and 9 means the public key is missing. That case is
      // reported but leaves good true, since nothing was found not to match. Any other code clears
      // it.
      if (ArgOrEmpty(s, 6) == "9")
        Say("Can't check the signature: the signer's key (ID " + keyId + ") is not on your key ring.");
      else {
        Say("The signature (key ID " + keyId + ") could not be checked.");
        good = false;
      }
    }
  }
  return good;
}

// The first existing file among the names the user may have meant.
std::optional<std::string> FindInput(const std::string& typed) {
  // The order of DecryptCandidates is the order of preference. Folders and other special files are
  // passed over, so a later candidate can still match.
  for (const auto& c : DecryptCandidates(typed))
    if (IsRegularFile(c)) return c;
  return std::nullopt;
}

// Used after IsRegularFile has said no, to tell a name that exists as something else, such as a
// folder, from one that isn't there at all.
int MissingFile(const std::string& name) {
  if (FileExists(name)) return Fail("'" + name + "' is not a plain file.");
  return Fail("File '" + name + "' does not exist.");
}

// Names every name that was tried for a file to decrypt.
int MissingInput(const std::string& typed) {
  auto tried = DecryptCandidates(typed);
  if (FileExists(typed) || tried.size() == 1) return MissingFile(typed);
  std::string others;
  // Starts at 1 because the message already gives the typed name. With four names tried, the other
  // three are joined as 'b', 'c' or 'd'; a single other name gets no separator.
  for (size_t i = 1; i < tried.size(); ++i)
    others += (i == 1 ? "" : i + 1 == tried.size() ? " or " : ", ") + ("'" + tried[i] + "'");
  return Fail("File '" + typed + "' does not exist, nor do " + others + ".");
}

// Plaintext and status of decrypting (and verifying) file.
ProcessResult EngineDecrypt(const std::string& file) {
  EngineCall call;
  // The plaintext goes to standard output and is collected in r.out, so callers can look at the
  // status lines before anything is saved. The "--" ends the options, so a file name starting with
  // a dash isn't read as one.
  call.args = {"--output", "-", "--decrypt", "--", file};
  return RunEngine(call);
}

// Each step runs only if the one before it succeeded, so Commit is never reached after a failed
// write, and err holds the message of the step that failed.
bool WriteOutput(const std::string& path, const std::string& data, std::string& err) {
  auto out = OutputFile::Create(path, err);
  return out && out->Write(data, err) && out->Commit(err);
}

// The text file a detached signature belongs to; empty when the name gives none.
std::string SignedTextName(const std::string& sig) {
  // Cuts exactly four characters, the length of ".pgp", ".asc" and ".sig": "report.txt.sig" gives
  // "report.txt". An extension of another length accepted by HasToolExtension would need a change
  // here.
  return HasToolExtension(sig) ? sig.substr(0, sig.size() - 4) : "";
}

// Recognizes an armored signature by its first line and a binary one by its first packet header.
// Bit 7 is set in every OpenPGP header; bit 6 selects the new format, with the tag in the low six
// bits, otherwise the tag is in bits 2 to 5. Tag 2 is a signature: 0x88 gives (0x88 >> 2) & 0x0f =
// 2, and 0xC2 gives 0xC2 & 0x3f = 2.
bool LooksLikeDetachedSignature(const std::string& path) {
  auto data = ReadWholeFile(path);
  if (!data || data->empty()) return false;
  if (data->rfind("-----BEGIN PGP SIGNATURE-----", 0) == 0) return true;
  unsigned char c = static_cast<unsigned char>((*data)[0]);
  if (!(c & 0x80)) return false;
  int tag = (c & 0x40) ? (c & 0x3f) : ((c >> 2) & 0x0f);
  return tag == 2;
}

// An empty text means that no name could be derived from sig. Without a terminal to ask on, a
// missing text file is a failure at once. The result is 0 or 1 according to ReportSignatures.
int VerifyDetached(const std::string& sig, std::string text) {
  if (text.empty() || !IsRegularFile(text)) {
    // The signed file may have another name: ask for it, offering the one tried.
    Terminal& tty = Terminal::Get();
    std::string why = text.empty() ? "' is a signature certificate."
                                   : "' is a signature certificate, but its text file '" + text +
                                         "' does not exist.";
    if (!tty.Available()) return Fail("'" + sig + why);
    Say("File '" + sig + why);
    auto answer = tty.Ask(text.empty() ? "Enter the name of the signed file: "
                                       : "Enter the name of the signed file [" + text + "]: ");
    if (!answer) return Fail("No file name given; the signature was not checked.");
    // An empty answer accepts the name offered in brackets. That name is tested again below, as
    // the user may have put the file in place meanwhile.
    if (!answer->empty()) text = *answer;
    if (text.empty()) return Fail("No file name given; the signature was not checked.");
    if (!IsRegularFile(text)) return MissingFile(text);
  }
  EngineCall call;
  call.args = {"--verify", "--", sig, text};
  ProcessResult r = RunEngine(call);
  Say("File '" + sig + "' is a signature certificate for '" + text + "'.");
  bool good = ReportSignatures(r);
  // Reached with no GOODSIG, BADSIG or ERRSIG line, the engine gave no such verdict, so its own
  // failure reason is reported instead.
  if (!r.Has("GOODSIG") && good && !r.Has("ERRSIG")) return Fail(FailureReason(r));
  return good ? 0 : 1;
}

}  // namespace

// Settles everything that can be refused (recipients, signer, overwriting, pass phrase) before the
// output file is created and the engine started. A wrong answer or missing key therefore costs
// nothing but the questions.
int EncryptOrSign(const Request& req) {
  if (!IsRegularFile(req.file)) return MissingFile(req.file);
  std::string err;

  std::vector<KeyInfo> recipients;
  if (req.op == Op::Encrypt || req.op == Op::SignEncrypt) {
    std::vector<std::string> ids;
    for (const auto& u : req.userIds)
      if (!u.empty()) ids.push_back(u);
    if (ids.empty()) {
      Say("A user ID is required to select the recipient's public key.");
      auto a = Terminal::Get().Ask("Enter the recipient's user ID: ");
      if (!a || a->empty()) return Fail("No recipient given; nothing encrypted.");
      ids.push_back(*a);
    }
    // One unusable or declined key stops the whole operation, so a message is never encrypted to
    // only some of the people named.
    for (const auto& id : ids) {
      auto k = RecipientKey(id, err);
      if (!k) return Fail(err);
      if (!AcceptRecipient(*k)) return Fail("Encryption cancelled.");
      recipients.push_back(*k);
    }
  }

  std::optional<KeyInfo> signer;
  if (req.op == Op::Sign || req.op == Op::SignEncrypt || req.op == Op::DetachSign) {
    signer = SigningKey(req.signer, err);
    if (!signer) return Fail(err);
  }

  // Armor decides first, so an armored detached signature gets ".asc" and not ".sig". A name given
  // by the user replaces the derived one entirely.
  std::string ext = req.armor ? ".asc" : (req.op == Op::DetachSign ? ".sig" : ".pgp");
  std::string outName = req.output.value_or(WithExtension(req.file, ext));
  if (!MayWrite(outName)) return Fail("Output file '" + outName + "' was not overwritten.");

  std::optional<std::string> passphrase;
  if (req.op == Op::Conventional) {
    Terminal& tty = Terminal::Get();
    Say("You need a pass phrase to encrypt the file.");
    auto p1 = tty.AskHidden("Enter pass phrase: ");
    if (!p1) return Fail("No pass phrase given; nothing encrypted.");
    auto p2 = tty.AskHidden("Enter same pass phrase again: ");
    // The phrase isn't echoed, so typing it twice catches a slip that would leave the file
    // impossible to decrypt.
    if (!p2 || *p1 != *p2) return Fail("The pass phrases were different; nothing encrypted.");
    if (p1->empty()) return Fail("An empty pass phrase can't protect anything; nothing encrypted.");
    passphrase = *p1;
  }

  auto out = OutputFile::Create(outName, err);
  if (!out) return Fail(err);

  EngineCall call;
  // The engine's output goes straight to the new file's descriptor, so out must stay alive until
  // RunEngine returns.
  call.outFd = out->fd();
  call.passphrase = passphrase;
  call.args = {"--output", "-"};
  if (req.armor) call.args.push_back("--armor");
  if (req.eyesOnly) call.args.push_back("--for-your-eyes-only");
  if (!recipients.empty()) {
    // The user has already accepted every key, so the engine's own trust
    // check would only ask the same question again.
    call.args.insert(call.args.end(), {"--trust-model", "always"});
    // Fingerprints are passed instead of the typed user IDs because an ID can match several keys.
    // This way the engine uses exactly the key that was checked and accepted above.
    for (const auto& k : recipients) call.args.insert(call.args.end(), {"--recipient", k.fingerprint});
  }
  if (signer) call.args.insert(call.args.end(), {"--local-user", signer->fingerprint});
  switch (req.op) {
    case Op::Encrypt:
      call.args.push_back("--encrypt");
      break;
    case Op::SignEncrypt:
      call.args.insert(call.args.end(), {"--sign", "--encrypt"});
      break;
    case Op::Sign:
      call.args.push_back("--sign");
      break;
    case Op::DetachSign:
      call.args.push_back("--detach-sign");
      break;
    default:
      call.args.insert(call.args.end(), {"--symmetric", "--s2k-mode", "3"});
      break;
  }
  call.args.push_back("--");
  call.args.push_back(req.file);
  ProcessResult r = RunEngine(call);
  if (passphrase) std::fill(passphrase->begin(), passphrase->end(), '\0');
  // A failed run returns before Commit, so partial output isn't committed under the final name.
  if (r.exitCode != 0) return Fail(FailureReason(r));
  if (!out->Commit(err)) return Fail(err);

  if (req.op == Op::DetachSign)
    Say("Signature certificate: " + outName);
  else if (req.op == Op::Sign)
    Say("Signed file: " + outName);
  else
    Say("Ciphertext file: " + outName);

  // Wiping comes last, after the output is committed, because the input may be the only other
  // copy. If wiping fails the command reports failure, although the output file is already
  // complete.
  if (req.wipe) {
    if (!WipeFile(req.file, err)) return Fail(err);
    Say("File '" + req.file + "' wiped and deleted.");
  }
  return 0;
}

// Tries the names the input may have, hands a detached signature to VerifyDetached, and otherwise
// decrypts into memory, then shows or saves the text. A signature problem doesn't withhold the
// text: it is still delivered, and the exit status becomes 1.
int Decrypt(const Request& req) {
  auto input = FindInput(req.file);
  if (!input) return MissingInput(req.file);
  if (req.op == Op::Decrypt && LooksLikeDetachedSignature(*input))
    return VerifyDetached(*input, SignedTextName(*input));

  ProcessResult r = EngineDecrypt(*input);
  std::string plaintext = r.Find("PLAINTEXT");
  // Tests the status line, not r.out, because a message with an empty text is valid and has a
  // PLAINTEXT line too.
  if (plaintext.empty()) return Fail(FailureReason(r));
  bool sigsGood = ReportSignatures(r);
  // A message can fail its integrity check after all text has come out.
  if (r.exitCode != 0 && sigsGood && r.Has("DECRYPTION_FAILED")) return Fail(FailureReason(r));

  // Field 3 of PLAINTEXT is the file name stored in the message, and "_CONSOLE" is OpenPGP's
  // special name for text that should only be displayed. It overrides any output name in the
  // request.
  bool eyesOnly = ArgOrEmpty(plaintext, 3) == "_CONSOLE";
  if (eyesOnly || req.op == Op::ShowOnly) {
    if (eyesOnly) Say("This message is for your eyes only: it is shown on the screen and not saved.");
    PageText(r.out);
    return sigsGood ? 0 : 1;
  }

  std::string outName = req.output.value_or(DecryptedName(*input));
  if (!MayWrite(outName)) return Fail("Output file '" + outName + "' was not overwritten.");
  std::string err;
  if (!WriteOutput(outName, r.out, err)) return Fail(err);
  Say("Plaintext filename: " + outName);
  return sigsGood ? 0 : 1;
}

// Turns a signed message into a text file and a detached signature. The signature packets are
// collected in sigBytes, the text comes from EngineDecrypt, and the written pair is verified at
// the end.
int Split(const Request& req) {
  auto input = FindInput(req.file);
  if (!input) return MissingInput(req.file);
  auto data = ReadWholeFile(*input);
  if (!data) return Fail("Can't read '" + *input + "'.");

  const char* tmpdir = std::getenv("TMPDIR");
  std::string pattern = std::string(tmpdir && *tmpdir ? tmpdir : "/tmp") + "/pgp-split.XXXXXX";
  // mkdtemp replaces the X's in place, so it needs a writable buffer ending in a null byte, not
  // the string's c_str().
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) return Fail("Can't make a working folder: " + ErrnoText(errno) + ".");
  std::string work(buf.data());
  // Removes the working folder on every return below, including failures, since it can hold
  // decrypted data. The error_code form of remove_all reports errors without throwing, which
  // matters in a destructor.
  struct Cleanup {
    std::string dir;
    ~Cleanup() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
  } cleanup{work};

  std::string err;
  std::string binary = work + "/message";
  std::string sigBytes;
  const std::string clearHead = "-----BEGIN PGP SIGNED MESSAGE-----";
  const std::string sigHead = "-----BEGIN PGP SIGNATURE-----";
  if (data->find(clearHead) != std::string::npos) {
    // A clear-signed text carries its signature as an armored block of its own.
    size_t at = data->find(sigHead);
    if (at == std::string::npos) return Fail("File '" + *input + "' has no signature to detach.");
    EngineCall call;
    call.args = {"--dearmor", "--output", "-"};
    call.input = data->substr(at);
    ProcessResult r = RunEngine(call);
    if (r.exitCode != 0 || r.out.empty()) return Fail(FailureReason(r));
    sigBytes = r.out;
    // The engine reads clear-signed text directly, so the later decryption works on the input file
    // and no copy is made.
    binary = *input;
  } else {
    std::string message = *data;
    // Armor may follow other text, such as a mail header, but must begin a line, hence the newline
    // in the second search.
    if (data->rfind("-----BEGIN PGP", 0) == 0 || data->find("\n-----BEGIN PGP") != std::string::npos) {
      EngineCall call;
      call.args = {"--dearmor", "--output", "-"};
      call.input = *data;
      ProcessResult r = RunEngine(call);
      if (r.exitCode != 0 || r.out.empty()) return Fail(FailureReason(r));
      message = r.out;
    }
    // An empty message gives c = 0 and so tag -1, which skips the unwrapping. Tags 1 and 3 are the
    // session key packets that start an encrypted message: 0x85 gives (0x85 >> 2) & 0x0f = 1, and
    // 0xC3 gives 3.
    unsigned char c = message.empty() ? 0 : static_cast<unsigned char>(message[0]);
    int tag = !(c & 0x80) ? -1 : (c & 0x40) ? (c & 0x3f) : ((c >> 2) & 0x0f);
    if (tag == 1 || tag == 3) {
      // Encrypted: take the layer off but keep the signed message inside whole.
      EngineCall call;
      call.args = {"--output", "-", "--unwrap"};
      call.input = message;
      ProcessResult r = RunEngine(call);
      if (r.exitCode != 0 || r.out.empty()) return Fail(FailureReason(r));
      message = r.out;
    }
    if (!WriteOutput(binary, message, err)) return Fail(err);

    // The first pass opens a compressed layer; the second lists the packets
    // of the stream inside it.
    ProcessResult s1 = RunProgram({"gpgsplit", "--uncompress", "--prefix", work + "/a-", "--", binary});
    if (s1.exitCode != 0) return Fail("Can't take the message apart: " + s1.err);
    std::vector<std::string> parts;
    for (const auto& e : std::filesystem::directory_iterator(work)) parts.push_back(e.path().string());
    std::sort(parts.begin(), parts.end());
    std::vector<std::string> sigs;
    for (const auto& p : parts) {
      // ".uncompressed" has 13 characters. The prefix p + "-" puts the inner packets beside their
      // source and gives them names of their own.
      if (p.size() > 13 && p.compare(p.size() - 13, 13, ".uncompressed") == 0) {
        ProcessResult s2 = RunProgram({"gpgsplit", "--prefix", p + "-", "--", p});
        if (s2.exitCode != 0) return Fail("Can't take the message apart: " + s2.err);
      }
    }
    // The folder is listed again to pick up the files from the second pass. Directory order is
    // unspecified, so sorting by name is what puts the numbered packets, and thus the signatures,
    // in a fixed order.
    parts.clear();
    for (const auto& e : std::filesystem::directory_iterator(work)) parts.push_back(e.path().string());
    std::sort(parts.begin(), parts.end());
    for (const auto& p : parts)
      if (p.size() > 4 && p.compare(p.size() - 4, 4, ".sig") == 0) {
        // Signature packets can simply be joined, so a message with several signers gives one
        // certificate holding all their signatures.
        auto bytes = ReadWholeFile(p);
        if (bytes) sigBytes += *bytes;
      }
  }
  if (sigBytes.empty()) return Fail("File '" + *input + "' has no signature to detach.");

  ProcessResult r = EngineDecrypt(binary);
  if (r.Find("PLAINTEXT").empty()) return Fail(FailureReason(r));
  if (ArgOrEmpty(r.Find("PLAINTEXT"), 3) == "_CONSOLE")
    return Fail("This message is for your eyes only; its text can't be saved to a file.");

  std::string textName = DecryptedName(*input);
  std::string sigName = WithExtension(textName, ".sig");
  // Both questions come before either write, so declining the second doesn't leave a text file
  // without its signature.
  if (!MayWrite(textName)) return Fail("Output file '" + textName + "' was not overwritten.");
  if (!MayWrite(sigName)) return Fail("Output file '" + sigName + "' was not overwritten.");
  if (!WriteOutput(textName, r.out, err)) return Fail(err);
  if (!WriteOutput(sigName, sigBytes, err)) return Fail(err);
  Say("Plaintext filename: " + textName);
  Say("Signature certificate: " + sigName);

  // Checks the two files as saved, so the reported result covers the pair the user will keep and
  // not just the original message.
  EngineCall verify;
  verify.args = {"--verify", "--", sigName, textName};
  ProcessResult v = RunEngine(verify);
  bool good = ReportSignatures(v);
  if (!v.Has("GOODSIG") && !v.Has("ERRSIG") && !v.Has("BADSIG")) return Fail(FailureReason(v));
  return good ? 0 : 1;
}

}  // namespace pgp
