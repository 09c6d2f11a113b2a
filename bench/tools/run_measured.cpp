// Runs commands one after the other ("&&" between them, stopping at the first failure) and
// prints their wall time in milliseconds and, with -m, the peak resident memory of the whole
// process tree in KiB: "MS PEAK_KIB STATUS". The peak is the larger of the tree's sum, sampled
// every millisecond, and the kernel's own peak of its largest process, which sees a process too
// short for any sample.
//   -s FILE  flushes FILE to disk after the commands succeed, inside the time and without a
//            process of its own (as `sync FILE` would do it)
//   -1       holds the commands to one processor (as `taskset -c 0` would, without its exec)
//   -p       with -m, also says on stderr what each process of the tree took at its peak: its
//            name, resident KiB, and of them the anonymous ones and the ones of mapped files;
//            and the peak of the tree's distinct resident pages, where a page that several of
//            its processes map (a shared library's) counts once (needs root, for the page
//            frames in /proc/PID/pagemap)
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// One process's largest resident set seen, in KiB.
struct Peak {
  std::string name;
  long rss = 0, anon = 0, file = 0;
};

// Takes pid's resident set from /proc/PID/status into its peak.
void NotePeak(pid_t pid, Peak& peak) {
  char path[64], buf[4096];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  int fd = open(path, O_RDONLY);
  if (fd < 0) return;
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return;
  buf[n] = 0;
  auto field = [&](const char* key) {
    const char* at = std::strstr(buf, key);
    return at ? std::strtol(at + std::strlen(key), nullptr, 10) : 0L;
  };
  const char* name = std::strstr(buf, "Name:\t");
  long rss = field("VmRSS:");
  if (rss <= peak.rss) return;
  if (name) peak.name = std::string(name + 6, std::strcspn(name + 6, "\n"));
  peak.rss = rss;
  peak.anon = field("RssAnon:");
  peak.file = field("RssFile:") + field("RssShmem:");
}

// KiB of the distinct page frames the processes have resident; 0 when the frames can't be read.
long DistinctKib(const std::vector<pid_t>& pids) {
  std::unordered_set<uint64_t> frames;
  for (pid_t pid : pids) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/maps", static_cast<int>(pid));
    FILE* maps = std::fopen(path, "r");
    if (!maps) continue;
    std::snprintf(path, sizeof path, "/proc/%d/pagemap", static_cast<int>(pid));
    int pm = open(path, O_RDONLY);
    char line[512];
    std::vector<uint64_t> entries;
    while (pm >= 0 && std::fgets(line, sizeof line, maps)) {
      unsigned long from, to;
      if (std::sscanf(line, "%lx-%lx", &from, &to) != 2 || std::strstr(line, "[vsyscall]"))
        continue;
      entries.resize((to - from) / 4096);
      ssize_t n =
          pread(pm, entries.data(), entries.size() * 8, static_cast<off_t>(from / 4096 * 8));
      for (ssize_t i = 0; i < n / 8; ++i)
        if (entries[i] >> 63) frames.insert(entries[i] & ((1ULL << 55) - 1));
    }
    if (pm >= 0) close(pm);
    std::fclose(maps);
  }
  // Without root every frame reads as 0.
  if (frames.size() == 1 && frames.count(0)) return 0;
  return static_cast<long>(frames.size()) * 4;
}

// Resident KiB of root and all its descendants at this moment; each one's peak goes into peaks,
// and each one into members, when given.
long TreeRss(pid_t root, std::map<pid_t, Peak>* peaks, std::vector<pid_t>* members = nullptr) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, long> rss;
  DIR* d = opendir("/proc");
  if (!d) return 0;
  static const long pageKib = sysconf(_SC_PAGESIZE) / 1024;
  while (dirent* e = readdir(d)) {
    char* end;
    long pid = std::strtol(e->d_name, &end, 10);
    if (*end || pid <= 0) continue;
    char path[64], buf[512];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    int fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    buf[n] = 0;
    const char* paren = std::strrchr(buf, ')');
    if (!paren) continue;
    char state;
    long ppid;
    if (std::sscanf(paren + 2, "%c %ld", &state, &ppid) != 2) continue;
    parent[static_cast<pid_t>(pid)] = static_cast<pid_t>(ppid);
    std::snprintf(path, sizeof path, "/proc/%ld/statm", pid);
    fd = open(path, O_RDONLY);
    if (fd < 0) continue;
    n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) continue;
    buf[n] = 0;
    long size, resident;
    if (std::sscanf(buf, "%ld %ld", &size, &resident) == 2)
      rss[static_cast<pid_t>(pid)] = resident * pageKib;
  }
  closedir(d);
  long total = 0;
  for (const auto& [pid, kib] : rss) {
    for (pid_t p = pid; p > 1;) {
      if (p == root) {
        total += kib;
        if (peaks) NotePeak(pid, (*peaks)[pid]);
        if (members) members->push_back(pid);
        break;
      }
      auto it = parent.find(p);
      if (it == parent.end()) break;
      p = it->second;
    }
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  bool memory = false, oneCpu = false, each = false;
  const char* flush = nullptr;
  int i = 1;
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "-m") == 0)
      memory = true;
    else if (std::strcmp(argv[i], "-1") == 0)
      oneCpu = true;
    else if (std::strcmp(argv[i], "-p") == 0)
      each = true;
    else if (std::strcmp(argv[i], "-s") == 0 && i + 1 < argc)
      flush = argv[++i];
    else
      break;
  }
  // The first processor this program may run on: processor 0 unless it is held elsewhere.
  cpu_set_t one;
  CPU_ZERO(&one);
  if (oneCpu) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 2;
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) {
        CPU_SET(c, &one);
        break;
      }
  }
  std::vector<std::vector<char*>> commands(1);
  for (; i < argc; ++i) {
    if (std::strcmp(argv[i], "&&") == 0) {
      commands.emplace_back();
      continue;
    }
    commands.back().push_back(argv[i]);
  }
  auto start = std::chrono::steady_clock::now();
  long peak = 0;
  std::map<pid_t, Peak> peaks;
  long distinct = 0;
  int status = 0;
  for (auto& cmd : commands) {
    if (cmd.empty()) continue;
    cmd.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      setsid();  // no terminal to ask questions on
      if (oneCpu && sched_setaffinity(0, sizeof one, &one) != 0) _exit(126);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execvp(cmd[0], cmd.data());
      _exit(127);
    }
    int ws = 0;
    for (;;) {
      pid_t r = waitpid(pid, &ws, memory ? WNOHANG : 0);
      if (r == pid) break;
      if (memory) {
        std::vector<pid_t> members;
        long now = TreeRss(pid, each ? &peaks : nullptr, &members);
        if (each) distinct = std::max(distinct, DistinctKib(members));
        if (now > peak) peak = now;
        usleep(1000);
      }
    }
    status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
    if (status != 0) break;
  }
  if (status == 0 && flush) {
    int fd = open(flush, O_RDONLY);
    if (fd < 0 || fsync(fd) != 0) status = 1;
    if (fd >= 0) close(fd);
  }
  if (memory) {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    if (ru.ru_maxrss > peak) peak = ru.ru_maxrss;
  }
  auto ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  for (const auto& [pid, p] : peaks)
    if (p.rss > 0)
      std::fprintf(stderr, "%-16s %7d %8ld KiB (anonymous %ld, files %ld)\n", p.name.c_str(),
                   static_cast<int>(pid), p.rss, p.anon, p.file);
  if (each) std::fprintf(stderr, "distinct pages of the tree: %ld KiB\n", distinct);
  std::printf("%.2f %ld %d\n", ms, peak, status);
  return 0;
}
