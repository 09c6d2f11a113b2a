// The engine runs that -kv reads as they come, each on a thread of its own: its colon listing
// one key at a time, its export of the same keys, the disabled keys in its trust database.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "pgp/format/key_listing.h"
#include "pgp/system/engine.h"

namespace pgp {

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
  std::optional<KeyInfo> At(size_t index);
  // How the engine ended, once At gave nullopt.
  const ProcessResult& Result() { return feed_.Result(); }

 private:
  void Start();
  // Lines gathered into one block for every key.
  void Line(std::string_view line);
  const std::vector<std::string> args_;
  size_t next_ = 0;
  Lines lines_;                   // the engine's thread only
  std::string block_;             // the engine's thread only
  EngineFeed<std::string> feed_;  // last: its thread ends before the above go
};

// The engine's export of the keys being listed (or the keyring file's key blocks, which are the
// same), read beside the listing (the same keys in the same order): it tells the user's own keys by
// the public values of the agent's secret keys, which costs far less than a keygrip for every key,
// and which keys have user IDs that the plain listing shows unchanged.
class ExportFeed {
 public:
  // keyringFile, when given, is the file the keys are listed from: its key blocks are read in
  // place of the export where our reader reads them (no run of gpg).
  ExportFeed(const std::vector<std::string>& keyringArgs, const std::string& pattern,
             const std::set<std::string>& grips,
             const std::optional<std::string>& keyringFile = std::nullopt);
  // What the export says of this key; nullopt when it lost step with the listing, and from
  // then on (the own keys are then looked up by keygrip).
  std::optional<ScannedKey> Next(const std::string& fingerprint);
  bool Own(const std::string& fingerprint) const { return own_.count(fingerprint) > 0; }

 private:
  ProcessResult Run(const std::vector<std::string>& args, int stopFd);
  std::optional<std::set<std::string>> AgentValues() const;
  const std::vector<std::string> keyringArgs_;
  const std::set<std::string> grips_;
  const std::optional<std::string> keyringFile_;
  std::set<std::string> byKeygrip_;  // the engine's thread only
  EngineFeed<ScannedKey> feed_;
  bool lost_ = false;
  std::set<std::string> own_;
};

// Disabled keys, which the plain listing does not show: read from the trust database, in place
// or else by a run of gpg of their own while the keys are listed.
class TrustFlags {
 public:
  explicit TrustFlags(const std::vector<std::string>& keyringArgs);
  ~TrustFlags() { Wait(); }
  const std::set<std::string>& Wait() {
    if (thread_.joinable()) thread_.join();
    return disabled_;
  }

 private:
  std::set<std::string> disabled_;
  std::thread thread_;
};

}  // namespace pgp
