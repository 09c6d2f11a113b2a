#include "pgp/ops/key_feeds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <future>
#include <string_view>

#include "pgp/format/trust_db.h"
#include "pgp/system/agent.h"
#include "pgp/system/engine.h"
#include "pgp/system/keyrings.h"

namespace pgp {
namespace {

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
enum class FileRead { Read, Refused, Broken };

// Hands on the key blocks of a keyring file in the file's order, as an export of all its keys
// gives them: a keybox blob by blob, a file of packets as it is. Refused, with nothing handed
// on, when the file can't be read or holds a blob we don't read before any key; Broken when such
// a blob or a fault came after keys were handed on.
FileRead ReadKeyBlocks(const std::string& path,
                       const std::function<void(const char*, size_t)>& out) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileRead::Refused;
  std::string pending;
  bool keybox = false, any = false, first = true;
  char buf[1 << 16];
  FileRead result = FileRead::Read;
  for (;;) {
    ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) result = any ? FileRead::Broken : FileRead::Refused;
    if (r <= 0) break;
    pending.append(buf, static_cast<size_t>(r));
    if (first) {
      if (pending.size() < 12 && r > 0) continue;
      first = false;
      keybox = pending.size() >= 12 && pending.compare(8, 4, "KBXf") == 0;
    }
    if (!keybox) {
      out(pending.data(), pending.size());
      any = true;
      pending.clear();
      continue;
    }
    size_t at = 0;
    while (pending.size() - at >= 4) {
      const auto* p = reinterpret_cast<const unsigned char*>(pending.data() + at);
      const size_t len = size_t{p[0]} << 24 | size_t{p[1]} << 16 | size_t{p[2]} << 8 | p[3];
      if (len < 4 || len > (64u << 20)) {
        result = any ? FileRead::Broken : FileRead::Refused;
        break;
      }
      if (pending.size() - at < len) break;
      const KeyboxBlob blob = ReadKeyboxBlob(std::string_view(pending).substr(at, len));
      if (blob.kind == KeyboxBlob::Unknown) {
        result = any ? FileRead::Broken : FileRead::Refused;
        break;
      }
      if (blob.kind == KeyboxBlob::Keys) {
        out(blob.keyBlock.data(), blob.keyBlock.size());
        any = true;
      }
      at += len;
    }
    pending.erase(0, at);
    if (result != FileRead::Read) break;
  }
  close(fd);
  if (result == FileRead::Read && first && !pending.empty())
    out(pending.data(), pending.size());
  else if (result == FileRead::Read && keybox && !pending.empty())
    result = FileRead::Broken;
  return result;
}

}  // namespace

// Popped blocks are gone, so indexes must rise: after At(0), At(3) drops blocks 1 and 2 unparsed
// and returns the fourth key. A repeated index would drain the feed and give nullopt.
std::optional<KeyInfo> ColonFeed::At(size_t index) {
  if (!feed_.Started()) Start();
  while (auto block = feed_.Pop()) {
    if (next_++ != index) continue;
    auto keys = ParseColonListing(*block);
    if (!keys.empty()) return std::move(keys.front());
  }
  return std::nullopt;
}

void ColonFeed::Start() {
  feed_.Start([this](int stopFd) {
    EngineCall call;
    call.args = args_;
    call.stopFd = stopFd;
    call.onOutput = [this](const char* data, size_t n) {
      lines_.Take(data, n, [this](std::string_view l) { Line(l); });
    };
    ProcessResult r = RunEngine(call);
    lines_.Finish([this](std::string_view l) { Line(l); });
    // A block is otherwise pushed only when the next "pub:" line comes, so the last key goes out
    // here.
    if (!block_.empty()) feed_.Push(std::move(block_));
    return r;
  });
}

// Lines before the first "pub:" belong to no key and are dropped.
void ColonFeed::Line(std::string_view line) {
  const bool key = line.rfind("pub:", 0) == 0;
  if (key && !block_.empty()) {
    feed_.Push(std::move(block_));
    // A moved-from string has no guaranteed content, so it is emptied before the next key is
    // gathered.
    block_.clear();
  }
  if (key || !block_.empty()) block_.append(line);
}

ExportFeed::ExportFeed(const std::vector<std::string>& keyringArgs, const std::string& pattern,
                       const std::set<std::string>& grips,
                       const std::optional<std::string>& keyringFile)
    : keyringArgs_(keyringArgs), grips_(grips), keyringFile_(keyringFile) {
  std::vector<std::string> args = keyringArgs;
  // Keys in binary whatever the user's configuration says.
  args.insert(args.end(),
              {"--no-armor", "--export-options", "no-export-pka,no-export-dane", "--export", "--"});
  if (!pattern.empty()) args.push_back(pattern);
  feed_.Start([this, args](int stopFd) { return Run(args, stopFd); });
}

// The first mismatch or early end is final: the feed is stopped and own_ filled once, so Own has
// an answer only after this has returned nullopt.
std::optional<ScannedKey> ExportFeed::Next(const std::string& fingerprint) {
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

ProcessResult ExportFeed::Run(const std::vector<std::string>& args, int stopFd) {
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
      scanner.emplace(told.value_or(std::set<std::string>()), [this, byGrip = !told](ScannedKey k) {
        if (byGrip) k.own = byKeygrip_.count(k.fingerprint) > 0;
        feed_.Push(std::move(k));
      });
    }
    scanner->Feed(data, n);
  };
  if (keyringFile_) {
    const FileRead read = ReadKeyBlocks(*keyringFile_, call.onOutput);
    if (read != FileRead::Refused) {
      if (read == FileRead::Broken || (scanner && !scanner->Finish())) feed_.Push(ScannedKey());
      ProcessResult r;
      r.exitCode = 0;
      return r;
    }
  }
  ProcessResult r = RunEngine(call);
  if (scanner && !scanner->Finish()) feed_.Push(ScannedKey());  // out of step from here
  return r;
}

std::optional<std::set<std::string>> ExportFeed::AgentValues() const {
  std::vector<std::string> commands;
  for (const auto& g : grips_) commands.push_back("READKEY " + g);
  // On the agent's socket when it listens in the home: no client program to start.
  if (auto answers = AskAgent(commands)) return AgentPublicValues(*answers, grips_.size());
  std::vector<std::string> argv = {"gpg-connect-agent"};
  argv.insert(argv.end(), commands.begin(), commands.end());
  argv.push_back("/bye");
  ProcessResult r = RunProgram(argv);
  if (r.exitCode != 0) return std::nullopt;
  return AgentPublicValues(r.out, grips_.size());
}

TrustFlags::TrustFlags(const std::vector<std::string>& keyringArgs) {
  // The trust database read in place when gpg would read that one file: no run of gpg, whose
  // memory grows with the database. (A named keyring's run reads a byte copy of it.)
  const std::string home = GnupgHomeDir();
  if (EngineFilesWhereExpected(home)) {
    if (auto marked = DisabledInTrustDb(home + "/trustdb.gpg")) {
      disabled_ = std::move(*marked);
      return;
    }
  }
  EngineCall call;
  call.args = keyringArgs;
  call.args.push_back("--export-ownertrust");
  // The thread writes disabled_ without a lock, so it must be read through Wait, which joins
  // first.
  thread_ = std::thread([this, call]() { disabled_ = DisabledKeys(RunEngine(call).out); });
}

}  // namespace pgp
