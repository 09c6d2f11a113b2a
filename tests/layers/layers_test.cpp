// Every #include "..." of the program's sources, checked against the layers: a file may include
// its own library and the layers below it, never one above or beside it, and no two files (a
// header and its source counting as one) include each other round a circle; each names the file
// by its path from the root. The linker holds the libraries to the same order; this names the
// line that breaks it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace cd {
namespace {

namespace fs = std::filesystem;

struct Layer {
  const char* name;
  int level;                        // a layer may include those of a lower level only
  std::vector<std::string> places;  // folders ("machine/") or files; the longest match decides
};

// Layers of one group; the groups stand apart and never include each other, but every group
// may include a group that lies below them all.
struct Group {
  const char* name;
  std::vector<Layer> layers;
  bool belowAll = false;
};

const std::vector<Group> kGroups = {
    {"line editor", {{"edit", 0, {"edit/"}}}, true},
    {"menu shell",
     {
         {"machine", 0, {"machine/"}},
         {"devices", 1, {"devices/"}},
         {"command", 1, {"command/"}},
         {"frame", 2, {"frame/"}},
         {"encryption", 3, {"encryption/"}},
         {"decryption", 3, {"decryption/"}},
         {"keys", 3, {"keys/"}},
         {"program", 4, {"program/"}},
     }},
    {"pgp",
     {
         {"pgp system", 0, {"pgp/system/"}},
         {"pgp format", 1, {"pgp/format/"}},
         {"pgp operations", 2, {"pgp/ops/", "pgp/ops/pgp2/"}},
         {"pgp program", 3, {"pgp/main.cpp"}},
     }},
};

struct Place {
  const Group* group = nullptr;
  const Layer* layer = nullptr;
};

Place PlaceOf(const std::string& file) {
  Place best;
  size_t bestLength = 0;
  for (const Group& g : kGroups)
    for (const Layer& l : g.layers)
      for (const std::string& p : l.places)
        if (file.starts_with(p) && p.size() > bestLength) {
          best = {&g, &l};
          bestLength = p.size();
        }
  return best;
}

struct Include {
  std::string from, to;  // paths below the root
  int line;
  std::string written;  // as the line names it
};

// The file a line includes between quotation marks, or "" for any other line.
std::string QuotedInclude(std::string_view line) {
  auto skipBlanks = [&] {
    line.remove_prefix(std::min(line.size(), line.find_first_not_of(" \t")));
  };
  skipBlanks();
  if (!line.starts_with('#')) return "";
  line.remove_prefix(1);
  skipBlanks();
  if (!line.starts_with("include")) return "";
  line.remove_prefix(7);
  skipBlanks();
  if (!line.starts_with('"')) return "";
  line.remove_prefix(1);
  const size_t end = line.find('"');
  return end == std::string_view::npos ? "" : std::string(line.substr(0, end));
}

// The quoted includes of every source below the groups' folders that name a file of the tree:
// first beside the including file, then from the root, as the build looks for them.
std::vector<Include> ReadIncludes(const fs::path& root) {
  std::set<std::string> folders;
  for (const Group& g : kGroups)
    for (const Layer& l : g.layers)
      for (const std::string& p : l.places) folders.insert(p.substr(0, p.find('/')));
  std::vector<Include> out;
  for (const std::string& folder : folders) {
    if (!fs::is_directory(root / folder)) continue;
    for (const auto& e : fs::recursive_directory_iterator(root / folder)) {
      const std::string ext = e.path().extension();
      if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp")) continue;
      const std::string from = fs::relative(e.path(), root).generic_string();
      std::ifstream in(e.path());
      int n = 0;
      for (std::string line; std::getline(in, line);) {
        ++n;
        const std::string named = QuotedInclude(line);
        if (named.empty()) continue;
        for (const fs::path& p : {e.path().parent_path() / named, root / named})
          if (fs::is_regular_file(p)) {
            out.push_back(
                {from, fs::relative(p, root).lexically_normal().generic_string(), n, named});
            break;
          }
      }
    }
  }
  return out;
}

// One line per include that leaves its group, reaches a higher layer or one beside it.
std::vector<std::string> UpwardIncludes(const std::vector<Include>& includes) {
  std::vector<std::string> out;
  for (const Include& i : includes) {
    const Place from = PlaceOf(i.from), to = PlaceOf(i.to);
    if (!from.layer || !to.layer || from.layer == to.layer) continue;
    const std::string where = i.from + ":" + std::to_string(i.line) + " includes " + i.to;
    if (from.group != to.group && to.group->belowAll) continue;
    if (from.group != to.group && from.group->belowAll)
      out.push_back(where + ": " + from.layer->name + " cannot reach " + to.layer->name);
    else if (from.group != to.group)
      out.push_back(where + ": " + from.group->name + " and " + to.group->name + " stand apart");
    else if (to.layer->level >= from.layer->level)
      out.push_back(where + ": " + from.layer->name + " cannot reach " + to.layer->name);
  }
  return out;
}

// One line per include not written as its path from the root: several folders hold a file of
// the same name (forms.h, signals.h), so an include names its folder and reads the same
// in every file.
std::vector<std::string> UnqualifiedIncludes(const std::vector<Include>& includes) {
  std::vector<std::string> out;
  for (const Include& i : includes)
    if (i.written != i.to)
      out.push_back(i.from + ":" + std::to_string(i.line) + " includes " + i.written + ": write " +
                    i.to);
  return out;
}

// A header and its source are one unit: "pgp/agent".
std::string Unit(const std::string& file) { return fs::path(file).replace_extension().string(); }

// The circles among the units: each set of units that reach one another through includes (a
// strongly connected component of more than one), its units in order.
std::vector<std::vector<std::string>> Circles(const std::vector<Include>& includes) {
  std::map<std::string, std::set<std::string>> next;
  for (const Include& i : includes)
    if (Unit(i.from) != Unit(i.to)) next[Unit(i.from)].insert(Unit(i.to));
  // Tarjan's algorithm.
  std::map<std::string, int> index, low;
  std::vector<std::string> stack;
  std::set<std::string> onStack;
  std::vector<std::vector<std::string>> out;
  std::function<void(const std::string&)> visit = [&](const std::string& u) {
    index[u] = low[u] = int(index.size());
    stack.push_back(u);
    onStack.insert(u);
    for (const std::string& v : next[u]) {
      if (!index.contains(v)) {
        visit(v);
        low[u] = std::min(low[u], low[v]);
      } else if (onStack.contains(v)) {
        low[u] = std::min(low[u], index[v]);
      }
    }
    if (low[u] != index[u]) return;
    std::vector<std::string> component;
    std::string v;
    do {
      v = stack.back();
      stack.pop_back();
      onStack.erase(v);
      component.push_back(v);
    } while (v != u);
    std::sort(component.begin(), component.end());
    if (component.size() > 1) out.push_back(component);
  };
  std::vector<std::string> units;
  for (const auto& [u, vs] : next) units.push_back(u);
  for (const std::string& u : units)
    if (!index.contains(u)) visit(u);
  std::sort(out.begin(), out.end());
  return out;
}

std::string Joined(const std::vector<std::string>& parts, const char* between) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : between) + p;
  return out;
}

// A scratch tree with one include of each kind the checks must refuse, and some they must not.
class Tree : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("layers-" + std::to_string(getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void Write(const std::string& file, const std::string& text) {
    fs::create_directories((root_ / file).parent_path());
    std::ofstream(root_ / file) << text;
  }
  fs::path root_;
};

TEST_F(Tree, TheChecksFindWhatTheyRefuse) {
  Write("machine/screen.h", "#pragma once\n");
  Write("machine/screen.cpp", "#include \"screen.h\"\n#include <vector>\n");
  Write("devices/headless.h", "#include \"machine/screen.h\"\n");
  Write("devices/headless.cpp", "#include \"headless.h\"\n  #  include \"command/runner.h\"\n");
  Write("command/runner.h", "#pragma once\n");
  Write("frame/shell.h", "#include \"machine/screen.h\"\n#include \"missing.h\"\n");
  Write("program/main.cpp", "#include \"frame/shell.h\"\n#include \"keys/keys.h\"\n");
  Write("keys/keys.h", "#include \"frame/shell.h\"\n#include \"pgp/ops/a.h\"\n");
  Write("keys/keys.cpp", "#include \"keys.h\"\n#include \"program/main.cpp\"\n");
  Write("pgp/ops/a.h", "#include \"b.h\"\n");
  Write("pgp/ops/b.cpp", "#include \"pgp/ops/c.h\"\n");
  Write("pgp/ops/c.h", "#include \"b.h\"\n");
  Write("pgp/ops/b.h", "#pragma once\n");
  Write("pgp/ops/c.cpp", "#include \"a.h\"\n");
  Write("pgp/system/d.cpp", "#include \"pgp/format/e.h\"\n");
  Write("pgp/format/e.h", "#include \"pgp/system/d.h\"\n");
  Write("pgp/system/d.h", "#include \"edit/f.h\"\n");
  Write("edit/f.h", "#pragma once\n");
  Write("edit/f.cpp", "#include \"edit/f.h\"\n#include \"machine/screen.h\"\n");
  Write("machine/input.h", "#include \"edit/f.h\"\n");

  const auto includes = ReadIncludes(root_);
  EXPECT_EQ(includes.size(), 21u) << "the missing header and <vector> are not files of the tree";
  auto upward = UpwardIncludes(includes);
  std::sort(upward.begin(), upward.end());
  EXPECT_EQ(Joined(upward, "\n"),
            "devices/headless.cpp:2 includes command/runner.h: devices cannot reach command\n"
            "edit/f.cpp:2 includes machine/screen.h: edit cannot reach machine\n"
            "keys/keys.cpp:2 includes program/main.cpp: keys cannot reach program\n"
            "keys/keys.h:2 includes pgp/ops/a.h: menu shell and pgp stand apart\n"
            "pgp/system/d.cpp:1 includes pgp/format/e.h: pgp system cannot reach pgp format");
  auto unqualified = UnqualifiedIncludes(includes);
  std::sort(unqualified.begin(), unqualified.end());
  EXPECT_EQ(Joined(unqualified, "\n"),
            "devices/headless.cpp:1 includes headless.h: write devices/headless.h\n"
            "keys/keys.cpp:1 includes keys.h: write keys/keys.h\n"
            "machine/screen.cpp:1 includes screen.h: write machine/screen.h\n"
            "pgp/ops/a.h:1 includes b.h: write pgp/ops/b.h\n"
            "pgp/ops/c.cpp:1 includes a.h: write pgp/ops/a.h\n"
            "pgp/ops/c.h:1 includes b.h: write pgp/ops/b.h");
  std::vector<std::string> circles;
  for (const auto& c : Circles(includes)) circles.push_back(Joined(c, ", "));
  EXPECT_EQ(Joined(circles, "\n"),
            "keys/keys, program/main\npgp/format/e, pgp/system/d\npgp/ops/a, pgp/ops/b, pgp/ops/c");
}

TEST(Includes, NoneReachesUpwardOrAcross) {
  const auto includes = ReadIncludes(CIPHERDESK_SOURCE_DIR);
  ASSERT_GT(includes.size(), 100u) << "the sources were found";
  const auto upward = UpwardIncludes(includes);
  EXPECT_TRUE(upward.empty()) << Joined(upward, "\n");
}

TEST(Includes, NameTheirFolder) {
  const auto unqualified = UnqualifiedIncludes(ReadIncludes(CIPHERDESK_SOURCE_DIR));
  EXPECT_TRUE(unqualified.empty()) << Joined(unqualified, "\n");
}

TEST(Includes, NoCircle) {
  std::vector<std::string> circles;
  for (const auto& c : Circles(ReadIncludes(CIPHERDESK_SOURCE_DIR)))
    circles.push_back(Joined(c, ", "));
  EXPECT_TRUE(circles.empty()) << "these include one another:\n" << Joined(circles, "\n");
}

}  // namespace
}  // namespace cd
