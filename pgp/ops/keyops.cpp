// The key management commands (-k...).
#include "pgp/ops/keyops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "pgp/format/key_listing.h"
#include "pgp/format/names.h"
#include "pgp/ops/common.h"
#include "pgp/system/agent.h"
#include "pgp/system/engine.h"
#include "pgp/system/files.h"
#include "pgp/system/pager.h"
#include "pgp/system/terminal.h"
#include "pgp/system/wrap.h"

namespace pgp {
namespace {

std::string KeyringName(const std::optional<std::string>& keyring) {
  return IsDefaultKeyring(keyring) ? "default key ring" : "key ring '" + *keyring + "'";
}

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

// Two-line description of a key shown before every question about it.
void Describe(const KeyInfo& k) {
  Say("Key for user ID: " + k.PrimaryUid());
  Say(std::to_string(k.bits) + "-bit " + AlgoName(k) + " key, key ID " + k.keyId + ", created " +
      FormatDate(k.created) + (k.hasSecret ? " (your own key)" : ""));
}

// The first key matching the user id, or a failure line in err.
std::optional<KeyInfo> FindKey(const std::optional<std::string>& keyring, const std::string& uid,
                               bool withSigs, std::string& err) {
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
  if (keys->size() > 1)
    Say(std::to_string(keys->size()) + " keys match \"" + uid + "\"; using the first one.");
  return keys->front();
}

std::vector<std::string> With(const std::optional<std::string>& keyring,
                              std::initializer_list<std::string> rest,
                              TrustDb trust = TrustDb::Copy) {
  std::vector<std::string> args = KeyringArgs(keyring, trust);
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

// The file -kx writes: the name given, with the extension the tool assumes when it has none.
std::string KeyFileName(const std::string& name, bool armor) {
  return HasToolExtension(name) ? name : name + (armor ? ".asc" : ".pgp");
}

// A key file -kx can't write: a folder or socket (a device or FIFO takes the key in place, as
// every output does), or the very keyring the key is copied from, which would be replaced by it.
std::optional<std::string> KeyFileRefused(const Request& req, const std::string& name) {
  std::string file = KeyFileName(name, req.armor);
  if (auto why = OutputRefusal(file)) return why;
  // A key file name always ends in an extension of the tool, so of the default keyrings only
  // an old home's pubring.gpg can be named.
  std::string ring = IsDefaultKeyring(req.keyring) ? GnupgHomeDir() + "/pubring.gpg" : *req.keyring;
  if (SameFile(file, ring))
    return "'" + file + "' is the key ring the key is copied from; choose another key file.";
  return std::nullopt;
}

// Asks for a new pass phrase twice; nullopt when the two differ.
std::optional<std::string> NewPassphrase(const std::string& first, Terminal& tty) {
  auto p1 = tty.AskHidden(first);
  if (!p1) return std::nullopt;
  auto p2 = tty.AskHidden("Enter same pass phrase again: ");
  if (!p2 || *p1 != *p2) return std::nullopt;
  return p1;
}

int Generate(Terminal& tty) {
  Say("You need a user ID for your public key: your full name, then your e-mail");
  Say("address in angle brackets.");
  Say("For example:  Jane Q. Sample <jane.sample@example.org>");
  auto uid = tty.Ask("Enter a user ID for your public key: ");
  if (!uid || uid->empty()) return Fail("No user ID given; no key made.");
  Say("");
  Say("You need a pass phrase to protect your secret key. It may be any sentence");
  Say("or phrase, with blanks, punctuation and any other printable characters.");
  auto pass = NewPassphrase("Enter pass phrase: ", tty);
  if (!pass) return Fail("The pass phrases were different; no key made.");
  if (pass->empty()) Say("No pass phrase given: your secret key will not be protected.");
  Say("Making the key pair; this may take a moment...");
  EngineCall call;
  call.tty = &tty;
  call.passphrase = *pass;
  call.args = {"--quick-generate-key", "--", *uid, "future-default", "default", "never"};
  ProcessResult r = RunEngine(call);
  std::fill(pass->begin(), pass->end(), '\0');
  if (r.exitCode != 0) return Fail(FailureReason(r));
  std::string created = r.Find("KEY_CREATED");
  Say("Key generation completed.");
  if (!created.empty()) {
    std::string fpr = created.substr(created.rfind(' ') + 1);
    Say("Key fingerprint = " + FormatFingerprint(fpr));
  }
  return 0;
}

int Add(const Request& req, Terminal& tty) {
  if (!IsRegularFile(req.file)) {
    // Names every name that was tried.
    auto tried = KeyFileCandidates(req.file);
    if (FileExists(req.file) || tried.size() == 1)
      return Fail("File '" + req.file + "' does not exist.");
    std::string others;
    for (size_t i = 1; i < tried.size(); ++i)
      others += (i == 1 ? "" : i + 1 == tried.size() ? " or " : ", ") + ("'" + tried[i] + "'");
    return Fail("File '" + req.file + "' does not exist, nor do " + others + ".");
  }
  EngineCall call;
  call.tty = &tty;
  // In full, so that a file named "-" is not taken for the standard input.
  call.args = With(req.keyring, {"--import", "--", AbsolutePath(req.file)});
  ProcessResult r = RunEngine(call);
  std::string res = r.Find("IMPORT_RES");
  std::vector<long> n;
  for (size_t pos = res.find(' '); pos != std::string::npos; pos = res.find(' ', pos + 1))
    n.push_back(std::atol(res.c_str() + pos + 1));
  if (n.empty() || n[0] == 0) return Fail("No keys found in '" + req.file + "'.");
  auto at = [&](size_t i) { return i < n.size() ? n[i] : 0; };
  Say("Keys found in '" + req.file + "': " + std::to_string(at(0)) + ".");
  Say("Added to the " + KeyringName(req.keyring) + ": " + std::to_string(at(2)) + " new key(s), " +
      std::to_string(at(5)) + " new user ID(s), " + std::to_string(at(7)) + " new signature(s), " +
      std::to_string(at(8)) + " revocation(s); " + std::to_string(at(4)) + " unchanged.");
  if (r.exitCode != 0 && at(2) + at(4) + at(5) + at(7) + at(8) == 0) return Fail(FailureReason(r));
  return 0;
}

int Remove(const Request& req, Terminal& tty) {
  std::string uid = UserIdOrAsk(tty, req, "the key you want to remove");
  std::string err;
  auto key = FindKey(req.keyring, uid, false, err);
  if (!key) return Fail(err);
  Describe(*key);
  if (!tty.AskYesNo("Are you sure you want this key removed (y/N)? "))
    return Fail("Key not removed.");
  EngineCall call;
  call.tty = &tty;
  if (key->hasSecret) {
    Say("This key has a secret key, which would be removed with it.");
    if (!tty.AskYesNo("Do you also want to remove the secret key (y/N)? "))
      return Fail("The public key of a secret key you keep can't be removed; key not removed.");
    call.args =
        With(req.keyring, {"--yes", "--delete-secret-and-public-key", "--", key->fingerprint});
  } else {
    call.args = With(req.keyring, {"--yes", "--delete-keys", "--", key->fingerprint});
  }
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say(key->hasSecret ? "Key and secret key removed."
                     : "Key removed from the " + KeyringName(req.keyring) + ".");
  return 0;
}

int Extract(const Request& req, Terminal& tty) {
  std::string uid = UserIdOrAsk(tty, req, "the key you want to copy");
  std::string err;
  auto key = FindKey(req.keyring, uid, false, err);
  if (!key) return Fail(err);
  std::string file = req.output ? KeyFileName(*req.output, req.armor) : "";
  if (file.empty()) {
    Describe(*key);
    file = tty.Ask("Extract the key into which file? ").value_or("");
    if (file.empty()) return Fail("No file name given; key not copied.");
    if (auto why = KeyFileRefused(req, file)) return Fail(*why);
    file = KeyFileName(file, req.armor);
  }
  // A new name is taken as the answer above is: with the extension the tool assumes.
  auto check = [&req](std::string& name) {
    auto why = KeyFileRefused(req, name);
    if (!why) name = KeyFileName(name, req.armor);
    return why;
  };
  if (!ConfirmOutput(tty, file, check))
    return Fail("Output file '" + file + "' was not overwritten.");
  auto out = OutputFile::Create(file, err);
  if (!out) return Fail(err);
  EngineCall call;
  call.tty = &tty;
  call.outFd = out->fd();
  call.args = With(req.keyring, {"--output", "-"});
  if (req.armor) call.args.push_back("--armor");
  call.args.insert(call.args.end(), {"--export", "--", key->fingerprint});
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  if (!out->Commit(err)) return Fail(err);
  Say("Key for user ID \"" + key->PrimaryUid() + "\" copied to file '" + file + "'.");
  return 0;
}

// The listing's text goes out as it is made: paged on a terminal, else in blocks of 64 KiB, so
// that a keyring of any size takes no more memory than a few keys do.
class ListingOut {
 public:
  explicit ListingOut(Terminal& tty) {
    if (isatty(STDOUT_FILENO) && tty.Available()) pager_.emplace(tty);
  }
  ~ListingOut() { Finish(); }
  void Line(const std::string& l) {
    text_ += l;
    text_ += '\n';
    if (text_.size() >= kBlock) Flush();
  }
  void Text(const std::string& text) {
    text_ += text;
    if (text_.size() >= kBlock) Flush();
  }
  void Finish() {
    Flush();
    if (pager_) pager_->Finish();
    pager_.reset();
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  void Flush() {
    if (text_.empty()) return;
    if (pager_) {
      pager_->Add(text_.data(), text_.size());
    } else {
      std::fflush(stdout);
      const char* p = text_.data();
      size_t n = text_.size();
      while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        p += w;
        n -= static_cast<size_t>(w);
      }
    }
    text_.clear();
  }
  std::optional<StreamPager> pager_;
  std::string text_;
};

// Items handed from an engine run on a thread of its own to the reader, a few at a time: the
// engine waits on a full pipe while the reader is behind, and is ended once no more is wanted.
template <typename T>
class EngineFeed {
 public:
  ~EngineFeed() {
    Stop();
    for (int fd : stop_)
      if (fd >= 0) close(fd);
  }
  bool Started() const { return thread_.joinable() || done_; }
  // Runs body on the thread, with the descriptor that ends the engine (EngineCall::stopFd).
  void Start(std::function<ProcessResult(int stopFd)> body) {
    if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this, body]() {
      ProcessResult r = body(stop_[0]);
      std::lock_guard<std::mutex> lock(m_);
      result_ = std::move(r);
      done_ = true;
      ready_.notify_all();
    });
  }
  // From the thread: waits while the reader is behind.
  void Push(T item) {
    std::unique_lock<std::mutex> lock(m_);
    room_.wait(lock, [this] { return stopping_ || items_.size() < kWaiting; });
    if (stopping_) return;
    items_.push_back(std::move(item));
    ready_.notify_one();
  }
  // The next item; nullopt once the run has ended and all were taken.
  std::optional<T> Pop() {
    std::unique_lock<std::mutex> lock(m_);
    ready_.wait(lock, [this] { return done_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    room_.notify_one();
    return item;
  }
  const ProcessResult& Result() {
    if (thread_.joinable()) thread_.join();
    return result_;
  }
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> lock(m_);
      stopping_ = true;
      room_.notify_all();
    }
    if (stop_[1] >= 0 && write(stop_[1], "x", 1) < 0) {
    }
    thread_.join();
  }

 private:
  static constexpr size_t kWaiting = 64;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable ready_, room_;
  std::deque<T> items_;
  bool done_ = false, stopping_ = false;
  ProcessResult result_;
};

// Splits the engine's output into lines as it comes.
class Lines {
 public:
  template <typename F>
  void Take(const char* data, size_t n, F line) {
    partial_.append(data, n);
    size_t start = 0, nl;
    while ((nl = partial_.find('\n', start)) != std::string::npos) {
      line(std::string_view(partial_).substr(start, nl - start + 1));
      start = nl + 1;
    }
    partial_.erase(0, start);
  }
  template <typename F>
  void Finish(F line) {
    if (!partial_.empty()) Take("\n", 1, line);
  }

 private:
  std::string partial_;
};

// The engine's colon listing, read one key at a time as far as it is asked for. It starts when
// it is first asked, so it costs nothing while the plain listing is enough.
class ColonFeed {
 public:
  explicit ColonFeed(std::vector<std::string> args) : args_(std::move(args)) {}
  // The key at this place in the listing, counted from 0, never one before the last asked
  // for; nullopt when the listing ends first.
  std::optional<KeyInfo> At(size_t index) {
    if (!feed_.Started()) Start();
    while (auto block = feed_.Pop()) {
      if (next_++ != index) continue;
      auto keys = ParseColonListing(*block);
      if (!keys.empty()) return std::move(keys.front());
    }
    return std::nullopt;
  }
  // How the engine ended, once At gave nullopt.
  const ProcessResult& Result() { return feed_.Result(); }

 private:
  void Start() {
    feed_.Start([this](int stopFd) {
      EngineCall call;
      call.args = args_;
      call.stopFd = stopFd;
      call.onOutput = [this](const char* data, size_t n) {
        lines_.Take(data, n, [this](std::string_view l) { Line(l); });
      };
      ProcessResult r = RunEngine(call);
      lines_.Finish([this](std::string_view l) { Line(l); });
      if (!block_.empty()) feed_.Push(std::move(block_));
      return r;
    });
  }
  // Lines gathered into one block for every key.
  void Line(std::string_view line) {
    const bool key = line.rfind("pub:", 0) == 0;
    if (key && !block_.empty()) {
      feed_.Push(std::move(block_));
      block_.clear();
    }
    if (key || !block_.empty()) block_.append(line);
  }
  const std::vector<std::string> args_;
  size_t next_ = 0;
  Lines lines_;                   // the engine's thread only
  std::string block_;             // the engine's thread only
  EngineFeed<std::string> feed_;  // last: its thread ends before the above go
};

// The keys that the agent's secret keys with these keygrips belong to, looked up by keygrip.
std::set<std::string> KeysByKeygrip(const std::vector<std::string>& keyringArgs,
                                    const std::set<std::string>& grips) {
  std::set<std::string> fingerprints;
  if (grips.empty()) return fingerprints;
  EngineCall call;
  call.args = {"--with-colons", "--fixed-list-mode", "--no-expensive-trust-checks"};
  call.args.insert(call.args.end(), keyringArgs.begin(), keyringArgs.end());
  call.args.insert(call.args.end(), {"--list-keys", "--"});
  for (const auto& g : grips) call.args.push_back("&" + g);
  for (const auto& k : ParseColonListing(RunEngine(call).out)) fingerprints.insert(k.fingerprint);
  return fingerprints;
}

// The engine's export of the keys being listed, read beside the listing (the same keys in the
// same order): it tells the user's own keys by the public values of the agent's secret keys,
// which costs far less than a keygrip for every key, and which keys have user IDs that the
// plain listing shows unchanged.
class ExportFeed {
 public:
  ExportFeed(const std::vector<std::string>& keyringArgs, const std::string& pattern,
             const std::set<std::string>& grips)
      : keyringArgs_(keyringArgs), grips_(grips) {
    std::vector<std::string> args = keyringArgs;
    // Keys in binary whatever the user's configuration says.
    args.insert(args.end(), {"--no-armor", "--export-options", "no-export-pka,no-export-dane",
                             "--export", "--"});
    if (!pattern.empty()) args.push_back(pattern);
    feed_.Start([this, args](int stopFd) { return Run(args, stopFd); });
  }
  // What the export says of this key; nullopt when it lost step with the listing, and from
  // then on (the own keys are then looked up by keygrip).
  std::optional<ScannedKey> Next(const std::string& fingerprint) {
    std::optional<ScannedKey> k;
    if (!lost_) k = feed_.Pop();
    if (k && k->fingerprint == fingerprint) return k;
    if (!lost_) {
      lost_ = true;
      feed_.Stop();
      own_ = KeysByKeygrip(keyringArgs_, grips_);
    }
    return std::nullopt;
  }
  bool Own(const std::string& fingerprint) const { return own_.count(fingerprint) > 0; }

 private:
  ProcessResult Run(const std::vector<std::string>& args, int stopFd) {
    auto values = std::async(std::launch::async, [this] {
      return grips_.empty() ? std::make_optional(std::set<std::string>()) : AgentValues();
    });
    std::optional<KeyScanner> scanner;
    EngineCall call;
    call.args = args;
    call.stopFd = stopFd;
    call.onOutput = [&](const char* data, size_t n) {
      // The agent is asked while the engine starts; where it can't tell, the keys are looked up
      // by keygrip.
      if (!scanner) {
        auto told = values.get();
        if (!told) byKeygrip_ = KeysByKeygrip(keyringArgs_, grips_);
        scanner.emplace(told.value_or(std::set<std::string>()),
                        [this, byGrip = !told](ScannedKey k) {
                          if (byGrip) k.own = byKeygrip_.count(k.fingerprint) > 0;
                          feed_.Push(std::move(k));
                        });
      }
      scanner->Feed(data, n);
    };
    ProcessResult r = RunEngine(call);
    if (scanner && !scanner->Finish()) feed_.Push(ScannedKey());  // out of step from here
    return r;
  }
  std::optional<std::set<std::string>> AgentValues() const {
    std::vector<std::string> argv = {"gpg-connect-agent"};
    for (const auto& g : grips_) argv.push_back("READKEY " + g);
    argv.push_back("/bye");
    ProcessResult r = RunProgram(argv);
    if (r.exitCode != 0) return std::nullopt;
    return AgentPublicValues(r.out, grips_.size());
  }
  const std::vector<std::string> keyringArgs_;
  const std::set<std::string> grips_;
  std::set<std::string> byKeygrip_;  // the engine's thread only
  EngineFeed<ScannedKey> feed_;
  bool lost_ = false;
  std::set<std::string> own_;
};

// Disabled keys, which the plain listing does not show: read from the trust database by a run
// of their own while the keys are listed.
class TrustFlags {
 public:
  explicit TrustFlags(const std::vector<std::string>& keyringArgs) {
    EngineCall call;
    call.args = keyringArgs;
    call.args.push_back("--export-ownertrust");
    thread_ = std::thread([this, call]() { disabled_ = DisabledKeys(RunEngine(call).out); });
  }
  ~TrustFlags() { Wait(); }
  const std::set<std::string>& Wait() {
    if (thread_.joinable()) thread_.join();
    return disabled_;
  }

 private:
  std::set<std::string> disabled_;
  std::thread thread_;
};

// Shows each key as the listing does; a long user ID goes on under itself, in its column.
class KeyPrinter {
 public:
  KeyPrinter(const Request& req, ListingOut& out)
      : req_(req), out_(out), columns_(TerminalColumns(STDOUT_FILENO)) {}
  size_t Count() const { return count_; }
  void Key(const KeyInfo& k) {
    if (count_++ == 0) out_.Line("Type Bits KeyID            Created    User ID");
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s %4d %-16s %s ", k.hasSecret ? "sec" : "pub", k.bits,
                  k.keyId.c_str(), FormatDate(k.created).c_str());
    UserIds(k, buf);
    for (const auto& s : k.subkeys) {
      std::snprintf(buf, sizeof buf, "sub %4d %-16s %s", s.bits, s.keyId.c_str(),
                    FormatDate(s.created).c_str());
      out_.Line(buf);
    }
  }

 private:
  void Column(const std::string& l, size_t at) { out_.Line(WrapWords(l, columns_, at)); }
  void UserIds(const KeyInfo& k, const std::string& head) {
    std::string flag = k.Revoked()    ? "  *** KEY REVOKED ***"
                       : k.Disabled() ? "  (disabled)"
                       : k.Expired()  ? "  (expired)"
                                      : "";
    for (size_t u = 0; u < k.uids.size(); ++u) {
      Column(
          (u == 0 ? head : std::string(head.size(), ' ')) + k.uids[u].text + (u == 0 ? flag : ""),
          head.size());
      if (u == 0 && req_.fingerprints)
        out_.Line("          Key fingerprint = " + FormatFingerprint(k.fingerprint));
      if (req_.allSigs)
        for (const auto& s : k.uids[u].sigs)
          Column(std::string(s.revocation ? "rev" : "sig") + "      " + s.keyId + "            " +
                     (s.signer.empty() ? "(unknown signer)" : s.signer),
                 head.size());
    }
    if (k.uids.empty()) out_.Line(head + "(no user ID)" + flag);
  }
  const Request& req_;
  ListingOut& out_;
  const size_t columns_;
  size_t count_ = 0;
};

bool HasKeygrip(const KeyInfo& k, const std::set<std::string>& grips) {
  bool has = grips.count(k.keygrip) > 0;
  for (const auto& s : k.subkeys) has = has || grips.count(s.keygrip) > 0;
  return has;
}

// Reads the plain listing as it comes, one key at a time: each key as it says, or from the
// colon listing (the same keys in the same order) where it may say less than that one does.
class PlainReader {
 public:
  PlainReader(KeyPrinter& printer, ColonFeed& colons, ExportFeed& exports, TrustFlags& trust)
      : printer_(printer), colons_(colons), exports_(exports), trust_(trust) {}
  void Take(const char* data, size_t n) {
    lines_.Take(data, n, [this](std::string_view l) { Line(l); });
  }
  void Finish() {
    lines_.Finish([this](std::string_view l) { Line(l); });
    if (!block_.empty()) EndKey();
  }

 private:
  // A key runs from its "pub" line to a blank line; the keyring's name stands between keys.
  void Line(std::string_view l) {
    if (l.rfind("pub", 0) == 0 && !block_.empty()) EndKey();
    if (l.rfind("pub", 0) != 0 && block_.empty()) return;
    block_.append(l);
    if (l == "\n") EndKey();
  }
  void EndKey() {
    PlainKey p = ParsePlainKey(block_);
    block_.clear();
    const size_t index = index_++;
    auto fromColons = [&] {
      if (auto k = colons_.At(index)) p.key = std::move(*k);
    };
    if (!p.certain) fromColons();
    auto scanned = exports_.Next(p.key.fingerprint);
    if (p.certain && (!scanned || !scanned->plainUids))
      fromColons();
    else if (p.certain && trust_.Wait().count(p.key.fingerprint))
      p.key.caps = "D";
    p.key.hasSecret = scanned ? scanned->own : exports_.Own(p.key.fingerprint);
    printer_.Key(p.key);
  }
  KeyPrinter& printer_;
  ColonFeed& colons_;
  ExportFeed& exports_;
  TrustFlags& trust_;
  Lines lines_;
  std::string block_;
  size_t index_ = 0;
};

std::vector<std::string> ListingArgs(std::vector<std::string> args,
                                     const std::vector<std::string>& keyringArgs,
                                     const char* command, const std::string& pattern) {
  args.insert(args.end(), keyringArgs.begin(), keyringArgs.end());
  args.insert(args.end(), {command, "--"});
  if (!pattern.empty()) args.push_back(pattern);
  return args;
}

// Whether the keyring is small enough for the colon listing with keygrips to cost no more than
// the plain listing and the export beside it (about 600 bytes a key).
bool SmallKeyring(const std::optional<std::string>& keyring) {
  constexpr off_t kSmall = 32 * 1024;
  struct stat st;
  if (!IsDefaultKeyring(keyring)) return stat(keyring->c_str(), &st) == 0 && st.st_size < kSmall;
  const std::string home = GnupgHomeDir();
  if (stat((home + "/pubring.kbx").c_str(), &st) != 0 &&
      stat((home + "/pubring.gpg").c_str(), &st) != 0)
    return true;
  return st.st_size < kSmall;
}

// The plain listing, with the colon listing for what it can't say exactly.
ProcessResult ShowPlain(const std::vector<std::string>& keyringArgs, const std::string& pattern,
                        const std::set<std::string>& grips, KeyPrinter& printer, ColonFeed& colons,
                        Terminal& tty) {
  TrustFlags trust(keyringArgs);
  ExportFeed exports(keyringArgs, pattern, grips);
  PlainReader reader(printer, colons, exports, trust);
  EngineCall call;
  call.tty = &tty;
  call.args = ListingArgs(PlainListingOptions(), keyringArgs, "--list-keys", pattern);
  call.onOutput = [&reader](const char* data, size_t n) { reader.Take(data, n); };
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 127) reader.Finish();
  return r;
}

// The colon listing alone: for a small keyring, with the keygrips that tell the own keys, and
// for the certifying signatures.
ProcessResult ShowColons(const std::vector<std::string>& keyringArgs, const std::string& pattern,
                         const std::set<std::string>& grips, bool small, KeyPrinter& printer,
                         ColonFeed& colons) {
  std::optional<ExportFeed> exports;
  if (!small) exports.emplace(keyringArgs, pattern, grips);
  for (size_t i = 0;; ++i) {
    auto k = colons.At(i);
    if (!k) return colons.Result();
    if (small) {
      k->hasSecret = HasKeygrip(*k, grips);
    } else {
      auto scanned = exports->Next(k->fingerprint);
      k->hasSecret = scanned ? scanned->own : exports->Own(k->fingerprint);
    }
    printer.Key(*k);
  }
}

int View(const Request& req, Terminal& tty) {
  if (!IsDefaultKeyring(req.keyring) && !IsRegularFile(*req.keyring))
    return Fail("Keyring file '" + *req.keyring + "' does not exist.");
  const std::string pattern = req.userIds.empty() ? "" : req.userIds[0];
  const std::vector<std::string> keyringArgs = KeyringArgs(req.keyring);
  const std::set<std::string> grips = SecretKeygrips().Get();
  const bool small = SmallKeyring(req.keyring);
  ListingOut out(tty);
  out.Line("Key ring: " +
           (IsDefaultKeyring(req.keyring) ? std::string("default") : "'" + *req.keyring + "'"));
  KeyPrinter printer(req, out);
  std::vector<std::string> options = {"--with-colons", "--fixed-list-mode",
                                      "--no-expensive-trust-checks"};
  if (small) options.push_back("--with-keygrip");
  ColonFeed colons(
      ListingArgs(options, keyringArgs, req.allSigs ? "--list-sigs" : "--list-keys", pattern));
  ProcessResult r = small || req.allSigs
                        ? ShowColons(keyringArgs, pattern, grips, small, printer, colons)
                        : ShowPlain(keyringArgs, pattern, grips, printer, colons, tty);
  if (r.exitCode == 127) {
    out.Finish();
    return Fail(FailureReason(r));
  }
  if (printer.Count() == 0) {
    if (!pattern.empty()) {
      out.Finish();
      return Fail("No key found for user ID \"" + pattern + "\".");
    }
    out.Line("The key ring holds no keys.");
    return 0;
  }
  out.Line(std::to_string(printer.Count()) +
           (pattern.empty() ? " key(s) examined." : " matching key(s) found."));
  return 0;
}

int Certify(const Request& req, Terminal& tty) {
  std::string uid = UserIdOrAsk(tty, req, "the key you want to certify");
  std::string err;
  auto key = FindKey(req.keyring, uid, false, err);
  if (!key) return Fail(err);
  auto secrets = ListSecretKeys(req.signer.value_or(""), err);
  if (!secrets) return Fail(err);
  auto signer = std::find_if(secrets->begin(), secrets->end(),
                             [](const KeyInfo& k) { return !k.Revoked() && !k.Expired(); });
  if (signer == secrets->end())
    return Fail(req.signer ? "No secret key found for user ID \"" + *req.signer + "\"."
                           : std::string("You have no secret key to certify with."));
  Describe(*key);
  Say("Key fingerprint = " + FormatFingerprint(key->fingerprint));
  Say("It will be certified with your key \"" + signer->PrimaryUid() + "\".");
  Say("Certify only a key you know, first hand, belongs to the person named above.");
  if (!tty.AskYesNo("Are you sure you want to certify this key (y/N)? "))
    return Fail("Key not certified.");
  EngineCall call;
  call.tty = &tty;
  call.args = With(req.keyring, {"--local-user", signer->fingerprint, "--quick-sign-key", "--",
                                 key->fingerprint});
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say("Key certified.");
  return 0;
}

// The edit dialogue's commands: for each user id with signatures of others, select it, go
// through its signatures, deselect it (then the dialogue saves). others gets how many such
// signatures there are.
std::vector<std::string> DelsigCommands(const KeyInfo& key, size_t& others) {
  std::vector<std::string> commands;
  for (size_t u = 0; u < key.uids.size(); ++u) {
    size_t n = std::count_if(key.uids[u].sigs.begin(), key.uids[u].sigs.end(),
                             [&](const Signature& s) { return s.keyId != key.keyId; });
    if (n == 0) continue;
    others += n;
    std::string sel = "uid " + std::to_string(u + 1);
    commands.insert(commands.end(), {sel, "delsig", sel});
  }
  return commands;
}

// The user ID of every certifier whose key is known, by key ID.
std::map<std::string, std::string> SignerNames(const KeyInfo& key) {
  std::map<std::string, std::string> names;
  for (const auto& u : key.uids)
    for (const auto& s : u.sigs)
      if (!s.signer.empty()) names[s.keyId] = s.signer;
  return names;
}

int RemoveSigs(const Request& req, Terminal& tty) {
  std::string uid = UserIdOrAsk(tty, req, "the key whose signatures you want to remove");
  std::string err;
  auto key = FindKey(req.keyring, uid, true, err);
  if (!key) return Fail(err);
  Describe(*key);
  size_t others = 0;
  const std::vector<std::string> commands = DelsigCommands(*key, others);
  if (others == 0) {
    Say("This key carries no signatures but its own; nothing to remove.");
    return 0;
  }
  const std::map<std::string, std::string> names = SignerNames(*key);

  size_t next = 0, removed = 0;
  std::string lastSigner;
  EngineCall call;
  call.tty = &tty;
  call.batch = false;
  call.statusOnStdout = true;
  call.retryBadPassphrase = false;  // the dialogue's answers can't simply be given again
  call.args = With(req.keyring, {"--with-colons", "--edit-key", "--", key->fingerprint});
  call.onLine = [&](const std::string& line) {
    if (line.rfind("sig:", 0) == 0) {
      // sig:VALIDITY::ALGO:KEYID:...
      size_t p = 0;
      for (int i = 0; i < 4 && p != std::string::npos; ++i) p = line.find(':', p) + 1;
      lastSigner = p == std::string::npos ? "" : line.substr(p, line.find(':', p) - p);
    }
  };
  call.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
    if (keyword == "keyedit.prompt") {
      if (next < commands.size()) {
        if (commands[next].rfind("uid ", 0) == 0 && (next % 3) == 0) {
          size_t u = std::stoul(commands[next].substr(4)) - 1;
          Say("User ID: " + key->uids[u].text);
        }
        return commands[next++];
      }
      return removed ? "save" : "quit";
    }
    if (keyword.rfind("keyedit.delsig.", 0) == 0 && keyword != "keyedit.delsig.selfsig") {
      if (lastSigner == key->keyId) return "n";
      auto it = names.find(lastSigner);
      Say("  Signature by key ID " + lastSigner + ": " +
          (it == names.end() ? std::string("(unknown signer)") : it->second));
      bool yes = tty.AskYesNo("  Remove this signature (y/N)? ");
      if (yes) ++removed;
      return yes ? "y" : "n";
    }
    return DefaultAnswer(&tty, kind, keyword, key->PrimaryUid());
  };
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say(std::to_string(removed) + " signature(s) removed.");
  return 0;
}

// Whether the agent keeps the secret key under a pass phrase.
bool SecretKeyProtected(const KeyInfo& k) {
  EngineCall call;
  call.args = {"--with-colons", "--with-keygrip", "--list-secret-keys", "--", k.fingerprint};
  ProcessResult r = RunEngine(call);
  size_t g = r.out.find("\ngrp:");
  if (g == std::string::npos) return true;
  std::string line = r.out.substr(g + 1, r.out.find('\n', g + 1) - g - 1);
  std::string grip = line.substr(line.rfind(':', line.size() - 2) + 1);
  grip.erase(std::remove(grip.begin(), grip.end(), ':'), grip.end());
  ProcessResult a = RunProgram({"gpg-connect-agent", "KEYINFO " + grip, "/bye"});
  // S KEYINFO <grip> <type> <serial> <idstr> <cached> <protection> ...
  size_t at = a.out.find("S KEYINFO ");
  if (at == std::string::npos) return true;
  std::vector<std::string> f;
  std::string rest = a.out.substr(at, a.out.find('\n', at) - at);
  for (size_t p = 0, q; p < rest.size(); p = q + 1) {
    q = rest.find(' ', p);
    if (q == std::string::npos) q = rest.size();
    f.push_back(rest.substr(p, q - p));
  }
  return f.size() < 8 || f[7] != "C";
}

// The dialogue's part for a new user ID: asked for, added, and made the primary one or not. A
// failure status, or nullopt when it went well; changed is set when one was added.
std::optional<int> AddUserId(const Request& req, const KeyInfo& key, Terminal& tty, bool& changed) {
  if (!tty.AskYesNo("Do you want to add a new user ID (y/N)? ")) return std::nullopt;
  auto uid = tty.Ask("Enter the new user ID: ");
  if (!uid || uid->empty()) return Fail("No user ID given; nothing changed.");
  EngineCall add;
  add.tty = &tty;
  add.args = With(req.keyring, {"--quick-add-uid", "--", key.fingerprint, *uid});
  ProcessResult r = RunEngine(add);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say("User ID added.");
  changed = true;
  bool makePrimary = tty.AskYesNo("Make this user ID the primary user ID for this key (y/N)? ");
  // The engine takes the newest self-signed user ID as primary unless one is marked as such,
  // so a "no" may need the old one marked to stay primary.
  std::string primaryUid = *uid;
  if (!makePrimary) {
    std::string err;
    auto now = ListKeys(req.keyring, key.fingerprint, false, err);
    bool moved = now && !now->empty() && now->front().PrimaryUid() != key.PrimaryUid();
    primaryUid = moved && !key.uids.empty() ? key.PrimaryUid() : "";
  }
  if (primaryUid.empty()) return std::nullopt;
  EngineCall primary;
  primary.tty = &tty;
  primary.args = With(req.keyring, {"--quick-set-primary-uid", "--", key.fingerprint, primaryUid});
  ProcessResult p = RunEngine(primary);
  if (p.exitCode != 0) return Fail(FailureReason(p));
  if (makePrimary) Say("Primary user ID set.");
  return std::nullopt;
}

// gpg --passwd with the old pass phrase (when the key has one) and the new one; a wrong old one
// is asked again, three tries in all. old is wiped.
ProcessResult RunPasswd(const KeyInfo& key, bool hasOld, std::optional<std::string>& old,
                        const std::string& pass, Terminal& tty) {
  ProcessResult r;
  for (int attempt = 1;; ++attempt) {
    int asked = 0;
    EngineCall call;
    call.tty = &tty;
    call.args = {"--passwd", "--", key.fingerprint};
    call.retryBadPassphrase = false;  // asked again here, without asking the new one again
    call.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
      if (kind == "GET_HIDDEN" && keyword == "passphrase.enter")
        return (hasOld && asked++ == 0) ? *old : pass;
      return DefaultAnswer(&tty, kind, keyword, "");
    };
    r = RunEngine(call);
    if (old) std::fill(old->begin(), old->end(), '\0');
    if (!hasOld || attempt == 3 || !BadPassphrase(r)) return r;
    tty.Write("Bad pass phrase, try again.\n");
    old = tty.AskHidden("Enter your current pass phrase: ");
    if (!old) return r;
  }
}

// The dialogue's part for a new pass phrase, as AddUserId.
std::optional<int> ChangePassphrase(const KeyInfo& key, Terminal& tty, bool& changed) {
  if (!tty.AskYesNo("Do you want to change your pass phrase (y/N)? ")) return std::nullopt;
  bool hasOld = SecretKeyProtected(key);
  std::optional<std::string> old;
  if (hasOld) {
    old = tty.AskHidden("Enter your current pass phrase: ");
    if (!old) return Fail("No pass phrase given; nothing changed.");
  }
  auto pass = NewPassphrase("Enter the new pass phrase: ", tty);
  if (!pass) return Fail("The pass phrases were different; pass phrase not changed.");
  if (pass->empty()) Say("No pass phrase given: your secret key will not be protected.");
  // The old phrase must be asked for, not taken from the cache an added user ID just filled,
  // or the answers would go to the wrong questions.
  ForgetUnlockedKeys();
  ProcessResult r = RunPasswd(key, hasOld, old, *pass, tty);
  std::fill(pass->begin(), pass->end(), '\0');
  if (r.exitCode != 0 || !r.Has("SUCCESS")) return Fail(FailureReason(r));
  Say("Pass phrase changed.");
  changed = true;
  return std::nullopt;
}

int EditOwn(const Request& req, const KeyInfo& key, Terminal& tty) {
  Say("Current user ID: " + key.PrimaryUid());
  bool changed = false;
  if (auto failed = AddUserId(req, key, tty, changed)) return *failed;
  if (auto failed = ChangePassphrase(key, tty, changed)) return *failed;
  if (!changed) Say("Nothing changed.");
  return 0;
}

int EditTrust(const KeyInfo& key, Terminal& tty) {
  static const struct {
    char code;
    const char* text;
  } levels[] = {{'-', "not yet decided"},    {'q', "I don't know"},  {'n', "never"},
                {'m', "usually (marginal)"}, {'f', "always (full)"}, {'u', "ultimate"}};
  std::string current = "not yet decided";
  for (const auto& l : levels)
    if (l.code == key.ownerTrust) current = l.text;
  Say("Current owner trust: " + current);
  Say("How far do you trust this person to certify the keys of others?");
  Say("  1 = I don't know.");
  Say("  2 = No, never trust this person's certifications.");
  Say("  3 = Yes, usually trust this person's certifications.");
  Say("  4 = Yes, always trust this person's certifications.");
  auto a = tty.Ask("Your choice (1-4, Enter = no change)? ");
  if (!a || a->empty()) {
    Say("Owner trust not changed.");
    return 0;
  }
  static const char* value[] = {"2", "3", "4", "5"};
  static const char* names[] = {"I don't know", "never", "usually (marginal)", "always (full)"};
  if (a->size() != 1 || (*a)[0] < '1' || (*a)[0] > '4')
    return Fail("Please answer 1, 2, 3 or 4; owner trust not changed.");
  int i = (*a)[0] - '1';
  EngineCall call;
  call.tty = &tty;
  call.args = {"--import-ownertrust"};
  call.input = key.fingerprint + ":" + value[i] + ":\n";
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say(std::string("Owner trust set to: ") + names[i] + ".");
  return 0;
}

int Edit(const Request& req, Terminal& tty) {
  std::string uid = UserIdOrAsk(tty, req, "the key you want to edit");
  std::string err;
  auto key = FindKey(req.keyring, uid, false, err);
  if (!key) return Fail(err);
  Describe(*key);
  return key->hasSecret ? EditOwn(req, *key, tty) : EditTrust(*key, tty);
}

int Compromise(const Request& req, const KeyInfo& key, Terminal& tty) {
  if (key.Revoked()) return Fail("This key has already been revoked.");
  Say("");
  Say("WARNING: a key compromise certificate revokes this key for good. Once");
  Say("others have it, nobody will encrypt to the key or trust its signatures");
  Say("again, and this can't be undone.");
  if (!tty.AskYesNo("Do you want to issue a key compromise certificate for this key (y/N)? "))
    return Fail("No certificate issued.");
  EngineCall gen;
  gen.tty = &tty;
  gen.batch = false;
  gen.args = With(req.keyring, {"--armor", "--output", "-", "--gen-revoke", "--", key.fingerprint});
  gen.answer = [&](const std::string& kind, const std::string& keyword) -> std::string {
    if (keyword == "gen_revoke.okay" || keyword == "ask_revocation_reason.okay") return "y";
    if (keyword == "ask_revocation_reason.code") return "1";  // key has been compromised
    if (keyword == "ask_revocation_reason.text") return "";
    return DefaultAnswer(&tty, kind, keyword, key.PrimaryUid());
  };
  ProcessResult g = RunEngine(gen);
  if (g.exitCode != 0 || g.out.find("-----BEGIN PGP") == std::string::npos)
    return Fail(FailureReason(g));
  EngineCall imp;
  imp.tty = &tty;
  imp.args = With(req.keyring, {"--import"});
  imp.input = g.out;
  ProcessResult r = RunEngine(imp);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say("Key compromise certificate issued; the key is now revoked on your key ring.");
  Say("Copy the key with pgp -kxa and send it to everyone who has it.");
  return 0;
}

int DisableOrEnable(const Request& req, const KeyInfo& key, Terminal& tty) {
  bool disabled = key.Disabled();
  if (!tty.AskYesNo(disabled ? "This key is disabled. Enable it again (y/N)? "
                             : "Disable this key (y/N)? "))
    return Fail(disabled ? "Key left disabled." : "Key not disabled.");
  EngineCall call;
  call.tty = &tty;
  // Whether a key is disabled is kept in the user's trust database, whichever keyring holds it.
  call.args = With(req.keyring,
                   {"--edit-key", "--", key.fingerprint, disabled ? "enable" : "disable", "quit"},
                   TrustDb::Users);
  ProcessResult r = RunEngine(call);
  if (r.exitCode != 0) return Fail(FailureReason(r));
  Say(disabled ? "Key enabled." : "Key disabled.");
  return 0;
}

int Disable(const Request& req, Terminal& tty) {
  std::string uid = UserIdOrAsk(tty, req, "the key");
  std::string err;
  auto key = FindKey(req.keyring, uid, false, err);
  if (!key) return Fail(err);
  Describe(*key);
  return key->hasSecret ? Compromise(req, *key, tty) : DisableOrEnable(req, *key, tty);
}

}  // namespace

std::optional<std::string> KeyFilesRefused(const Request& req) {
  if (!IsKeyCommand(req.op)) return std::nullopt;
  // gpg writes a keyring by renaming a new file over its name, which would put a regular file
  // in the place of a device; and a FIFO would hold the run up on reading it.
  if (!IsDefaultKeyring(req.keyring)) {
    std::string kind = NodeKind(*req.keyring);
    if (!kind.empty())
      return "Keyring '" + *req.keyring + "' is " + kind +
             ", not a keyring file; nothing was done.";
  }
  if (req.op == Op::KeyAdd) {
    std::string kind = NodeKind(req.file);
    if (!kind.empty())
      return "Key file '" + req.file + "' is " + kind + ", not a file of keys; nothing was done.";
  }
  if (req.op == Op::KeyExtract && req.output) return KeyFileRefused(req, *req.output);
  return std::nullopt;
}

int KeyCommand(const Request& req, Terminal& tty) {
  // Every key command but -ka reads its keyring, which must be there.
  if (req.op != Op::KeyAdd && req.op != Op::KeyGenerate && req.op != Op::KeyView &&
      !IsDefaultKeyring(req.keyring) && !IsRegularFile(*req.keyring))
    return Fail("Keyring file '" + *req.keyring + "' does not exist.");
  switch (req.op) {
    case Op::KeyGenerate:
      return Generate(tty);
    case Op::KeyAdd:
      return Add(req, tty);
    case Op::KeyRemove:
      return Remove(req, tty);
    case Op::KeyExtract:
      return Extract(req, tty);
    case Op::KeyView:
      return View(req, tty);
    case Op::KeySign:
      return Certify(req, tty);
    case Op::KeyRemoveSigs:
      return RemoveSigs(req, tty);
    case Op::KeyEdit:
      return Edit(req, tty);
    case Op::KeyDisable:
      return Disable(req, tty);
    default:
      return Usage();
  }
}

}  // namespace pgp
