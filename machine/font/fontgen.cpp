// Build-time tool: turns a gzip'd PSF1 console font with a Unicode table into a C++ source file,
// so the program carries its glyphs and needs no font file at run time. With it go:
// - the double-line box drawings of other console fonts of the same design, where the first
//   one's table sends them to its single-line glyphs;
// - the compositions of a letter and a combining mark (from UnicodeData.txt) whose result the
//   font draws;
// - the glyphs of the characters that take two columns, from GNU Unifont's .hex file, made 14
//   rows high. Only those: the others are the console font's.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using Map = std::vector<std::pair<uint32_t, int>>;  // code point, glyph
using Glyph = std::array<unsigned char, 14>;

struct Font {
  std::vector<Glyph> glyphs;
  Map map;
  int Find(uint32_t cp) const {
    auto it = std::lower_bound(map.begin(), map.end(), std::make_pair(cp, -1));
    return it != map.end() && it->first == cp ? it->second : -1;
  }
};

// Reads the whole of a gzip'd file; false when it cannot be opened.
bool ReadGz(const char* path, std::vector<unsigned char>& data) {
  gzFile in = gzopen(path, "rb");
  if (!in) return false;
  unsigned char buf[4096];
  int n;
  while ((n = gzread(in, buf, sizeof buf)) > 0) data.insert(data.end(), buf, buf + n);
  gzclose(in);
  return true;
}

// The Unicode table after the glyphs: each glyph's code points, ended by 0xFFFF, single
// characters before the first 0xFFFE. Sorted, one glyph per code point.
Map UnicodeMap(const std::vector<unsigned char>& data, int count, size_t glyphBytes) {
  Map map;
  size_t p = 4 + glyphBytes;
  for (int g = 0; g < count && p + 1 < data.size(); ++g) {
    bool inSequence = false;
    while (p + 1 < data.size()) {
      uint16_t u = uint16_t(data[p] | (data[p + 1] << 8));
      p += 2;
      if (u == 0xFFFF) break;
      if (u == 0xFFFE) inSequence = true;  // combining sequences are not single characters
      if (!inSequence && u != 0xFFFE) map.emplace_back(u, g);
    }
  }
  std::sort(map.begin(), map.end());
  map.erase(
      std::unique(map.begin(), map.end(), [](auto& a, auto& b) { return a.first == b.first; }),
      map.end());
  return map;
}

// An 8 x 14 PSF1 font with a Unicode table; exits with a message when it is none.
Font ReadPsf(const char* path) {
  std::vector<unsigned char> data;
  if (!ReadGz(path, data)) {
    std::fprintf(stderr, "fontgen: cannot open %s\n", path);
    std::exit(1);
  }
  if (data.size() < 4 || data[0] != 0x36 || data[1] != 0x04) {
    std::fprintf(stderr, "fontgen: %s is not a PSF1 font\n", path);
    std::exit(1);
  }
  const int mode = data[2];
  const int height = data[3];
  const int count = (mode & 1) ? 512 : 256;
  if (height != 14 || !(mode & 2)) {
    std::fprintf(stderr, "fontgen: %s: need an 8x14 font with a Unicode table\n", path);
    std::exit(1);
  }
  const size_t glyphBytes = size_t(count) * height;
  if (data.size() < 4 + glyphBytes) {
    std::fprintf(stderr, "fontgen: %s: truncated font\n", path);
    std::exit(1);
  }
  Font f;
  f.glyphs.resize(size_t(count));
  for (int g = 0; g < count; ++g)
    std::copy_n(&data[4 + size_t(g) * 14], 14, f.glyphs[size_t(g)].begin());
  f.map = UnicodeMap(data, count, glyphBytes);
  return f;
}

// The row of a glyph that is a full horizontal line, or -1.
int LineRow(const Glyph& g) {
  for (int r = 0; r < 14; ++r)
    if (g[size_t(r)] == 0xFF) return r;
  return -1;
}

// Whether `font` draws `cp` with a glyph of its own, not with one of its single lines.
bool OwnBoxGlyph(const Font& font, uint32_t cp) {
  const int mine = font.Find(cp);
  if (mine < 0) return false;
  for (uint32_t s = 0x2500; s < 0x2550; ++s)
    if (font.Find(s) == mine) return false;
  return true;
}

// The last row of a glyph that is a full horizontal line, or -1.
int LastLineRow(const Glyph& g) {
  for (int r = 13; r >= 0; --r)
    if (g[size_t(r)] == 0xFF) return r;
  return -1;
}

// Takes those of U+2550 to U+256C that `font` lacks and `taken` does not hold yet from `lines`.
// Its glyphs may sit a row higher or lower: they are moved, the edge row repeated so that the
// strokes still reach the cell's edge. The first such font is moved to meet `font`'s single
// line; the others, whose single lines are not always where their double ones would have them,
// to meet the first one's double line (`doubleRow`, the lower of its two rows).
void TakeDoubleLines(Font& font, const Font& lines, const char* linesPath,
                     std::set<uint32_t>& taken, int& doubleRow) {
  const int single = font.Find(0x2500), vertical = font.Find(0x2502);
  const int otherSingle = lines.Find(0x2500), otherVertical = lines.Find(0x2502),
            otherDouble = lines.Find(0x2550);
  if (single < 0 || vertical < 0 || otherSingle < 0 || otherVertical < 0 || otherDouble < 0 ||
      LineRow(font.glyphs[size_t(single)]) < 0 || LineRow(lines.glyphs[size_t(otherSingle)]) < 0 ||
      LastLineRow(lines.glyphs[size_t(otherDouble)]) < 0 ||
      font.glyphs[size_t(vertical)] != lines.glyphs[size_t(otherVertical)]) {
    std::fprintf(stderr, "fontgen: the box drawings of %s are not of the same design\n", linesPath);
    std::exit(1);
  }
  const int ownDouble = LastLineRow(lines.glyphs[size_t(otherDouble)]);
  const int shift = doubleRow < 0 ? LineRow(font.glyphs[size_t(single)]) -
                                        LineRow(lines.glyphs[size_t(otherSingle)])
                                  : doubleRow - ownDouble;
  if (doubleRow < 0) doubleRow = ownDouble + shift;
  for (uint32_t cp = 0x2550; cp <= 0x256C; ++cp) {
    const int g = lines.Find(cp);
    if (g < 0 || taken.count(cp) || OwnBoxGlyph(font, cp) || !OwnBoxGlyph(lines, cp)) continue;
    const Glyph& from = lines.glyphs[size_t(g)];
    Glyph moved;
    for (int r = 0; r < 14; ++r) moved[size_t(r)] = from[size_t(std::clamp(r - shift, 0, 13))];
    font.glyphs.push_back(moved);
    const int added = int(font.glyphs.size()) - 1;
    auto it = std::lower_bound(font.map.begin(), font.map.end(), std::make_pair(cp, -1));
    if (it != font.map.end() && it->first == cp)
      it->second = added;
    else
      font.map.insert(it, {cp, added});
    taken.insert(cp);
  }
}

uint32_t Hex(const std::string& s) { return uint32_t(std::strtoul(s.c_str(), nullptr, 16)); }

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> f;
  std::stringstream in(line);
  std::string item;
  while (std::getline(in, item, ';')) f.push_back(item);
  return f;
}

struct Composition {
  uint32_t base, mark, composed;
};

// The canonical compositions of a character and one combining mark, of characters the font
// draws; sorted by base and mark. Those Unicode keeps out of composed text (excluded, or whose
// first character is itself a mark) are left out, as normalisation leaves them out; so is the mark
// that is not one (a decomposition into two letters).
std::vector<Composition> Compositions(const char* unicodeData, const Font& font) {
  std::ifstream in(unicodeData);
  if (!in) {
    std::fprintf(stderr, "fontgen: cannot open %s\n", unicodeData);
    std::exit(1);
  }
  std::map<uint32_t, int> combiningClass;
  std::vector<std::pair<uint32_t, std::string>> decompositions;
  std::string line;
  while (std::getline(in, line)) {
    const std::vector<std::string> f = Fields(line);
    if (f.size() < 6) continue;
    const uint32_t cp = Hex(f[0]);
    combiningClass[cp] = std::atoi(f[3].c_str());
    if (!f[5].empty() && f[5][0] != '<') decompositions.emplace_back(cp, f[5]);
  }
  // Unicode's list of the compositions left out of composed text, beside UnicodeData.txt.
  std::string excludedPath = unicodeData;
  excludedPath =
      excludedPath.substr(0, excludedPath.find_last_of('/') + 1) + "CompositionExclusions.txt";
  std::ifstream excludedIn(excludedPath);
  if (!excludedIn) {
    std::fprintf(stderr, "fontgen: cannot open %s\n", excludedPath.c_str());
    std::exit(1);
  }
  std::set<uint32_t> excluded;
  while (std::getline(excludedIn, line)) {
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(' ') != std::string::npos) excluded.insert(Hex(line));
  }
  std::vector<Composition> out;
  for (const auto& [cp, d] : decompositions) {
    std::stringstream split(d);
    std::string a, b, rest;
    if (!(split >> a >> b) || (split >> rest)) continue;
    const uint32_t base = Hex(a), mark = Hex(b);
    if (excluded.count(cp) || combiningClass[base] != 0 || combiningClass[mark] == 0) continue;
    if (font.Find(cp) < 0) continue;
    out.push_back({base, mark, cp});
  }
  std::sort(out.begin(), out.end(), [](const Composition& x, const Composition& y) {
    return std::make_pair(x.base, x.mark) < std::make_pair(y.base, y.mark);
  });
  return out;
}

// The characters East Asian Width calls wide or full width.
std::set<uint32_t> WideCharacters(const char* eastAsianWidth) {
  std::ifstream in(eastAsianWidth);
  if (!in) {
    std::fprintf(stderr, "fontgen: cannot open %s\n", eastAsianWidth);
    std::exit(1);
  }
  std::set<uint32_t> wide;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    const size_t semi = line.find(';');
    if (semi == std::string::npos) continue;
    std::string width = line.substr(semi + 1);
    width.erase(std::remove(width.begin(), width.end(), ' '), width.end());
    if (width != "W" && width != "F") continue;
    const std::string range = line.substr(0, semi);
    const size_t dots = range.find("..");
    const uint32_t first = Hex(range.substr(0, dots));
    const uint32_t last = dots == std::string::npos ? first : Hex(range.substr(dots + 2));
    for (uint32_t cp = first; cp <= last; ++cp) wide.insert(cp);
  }
  return wide;
}

using WideGlyph = std::array<uint16_t, 14>;  // bit 15 the leftmost pixel

// Sixteen rows made fourteen: two pairs of neighbouring rows become one row each (their pixels
// together). A blank row at the top or bottom goes first; then the pair whose rows differ
// least, so that strokes keep their shapes and a gap between two strokes stays where it can.
WideGlyph FourteenRows(std::vector<uint16_t> rows) {
  auto lost = [](uint16_t a, uint16_t b) {
    return std::min(std::popcount(uint16_t(a & ~b)), std::popcount(uint16_t(b & ~a)));
  };
  while (rows.size() > 14) {
    if (rows.back() == 0) {
      rows.pop_back();
      continue;
    }
    if (rows.front() == 0) {
      rows.erase(rows.begin());
      continue;
    }
    size_t best = 0;
    for (size_t i = 1; i + 1 < rows.size(); ++i)
      if (lost(rows[i], rows[i + 1]) < lost(rows[best], rows[best + 1])) best = i;
    rows[best] |= rows[best + 1];
    rows.erase(rows.begin() + long(best) + 1);
  }
  WideGlyph g;
  std::copy(rows.begin(), rows.end(), g.begin());
  return g;
}

// The 16 x 16 glyphs of Unifont's .hex file ("XXXX:" and 64 hex digits) for wide characters.
std::vector<std::pair<uint32_t, WideGlyph>> ReadUnifont(const char* path,
                                                        const std::set<uint32_t>& wide) {
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "fontgen: cannot open %s\n", path);
    std::exit(1);
  }
  std::vector<std::pair<uint32_t, WideGlyph>> out;
  std::string line;
  while (std::getline(in, line)) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.size() - colon - 1 != 64) continue;
    const uint32_t cp = Hex(line.substr(0, colon));
    if (!wide.count(cp)) continue;
    std::vector<uint16_t> rows;
    for (int r = 0; r < 16; ++r) rows.push_back(uint16_t(Hex(line.substr(colon + 1 + 4 * r, 4))));
    out.emplace_back(cp, FourteenRows(rows));
  }
  std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return out;
}

void WriteSource(FILE* out, const char* fontPath, const Font& font,
                 const std::vector<Composition>& compositions,
                 const std::vector<std::pair<uint32_t, WideGlyph>>& wide) {
  std::fprintf(
      out, "// Generated by fontgen from %s; do not edit.\n#include \"machine/font/font_data.h\"\n",
      fontPath);
  const size_t count = font.glyphs.size();
  std::fprintf(out, "namespace cd::font {\nconst unsigned char kGlyphs[%zu][14] = {\n", count);
  for (const Glyph& g : font.glyphs) {
    std::fprintf(out, "{");
    for (unsigned char b : g) std::fprintf(out, "0x%02x,", b);
    std::fprintf(out, "},\n");
  }
  std::fprintf(out, "};\nconst int kGlyphCount = %zu;\nconst MapEntry kMap[] = {\n", count);
  for (auto& [u, g] : font.map) std::fprintf(out, "{0x%04x,%d},\n", u, g);
  std::fprintf(out, "};\nconst int kMapSize = %zu;\n", font.map.size());
  std::fprintf(out, "const Composition kCompositions[] = {\n");
  for (const Composition& c : compositions)
    std::fprintf(out, "{0x%04x,0x%04x,0x%04x},\n", c.base, c.mark, c.composed);
  std::fprintf(out, "};\nconst int kCompositionCount = %zu;\n", compositions.size());
  // Each half of a wide glyph as the 14 rows of a cell, all of them deflated: they are most of
  // the program's size otherwise. Then the runs of consecutive characters.
  std::vector<unsigned char> halves;
  for (const auto& [cp, g] : wide) {
    for (uint16_t r : g) halves.push_back((unsigned char)(r >> 8));
    for (uint16_t r : g) halves.push_back((unsigned char)(r & 0xFF));
  }
  uLongf packedSize = compressBound(uLong(halves.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, halves.data(), uLong(halves.size()), 9) != Z_OK) {
    std::fprintf(stderr, "fontgen: cannot deflate the wide glyphs\n");
    std::exit(1);
  }
  std::fprintf(out, "const unsigned char kWideGlyphsDeflated[] = {");
  for (uLongf i = 0; i < packedSize; ++i)
    std::fprintf(out, "%s0x%02x,", i % 24 == 0 ? "\n" : "", packed[i]);
  std::fprintf(out, "};\nconst unsigned long kWideGlyphsDeflatedSize = %lu;\n", packedSize);
  std::fprintf(out, "const unsigned long kWideGlyphBytes = %zu;\n", halves.size());
  std::fprintf(out, "const WideRun kWideRuns[] = {\n");
  size_t runs = 0;
  for (size_t i = 0; i < wide.size(); ++i) {
    if (i > 0 && wide[i].first == wide[i - 1].first + 1) continue;
    size_t j = i;
    while (j + 1 < wide.size() && wide[j + 1].first == wide[j].first + 1) ++j;
    std::fprintf(out, "{0x%04x,0x%04x,%zu},\n", wide[i].first, wide[j].first, i);
    ++runs;
  }
  std::fprintf(out, "};\nconst int kWideRunCount = %zu;\n}  // namespace cd::font\n", runs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(
        stderr,
        "usage: fontgen FONT.psf.gz UnicodeData.txt EastAsianWidth.txt unifont.hex OUT.cpp "
        "LINES.psf.gz...\n");
    return 2;
  }
  Font font = ReadPsf(argv[1]);
  // The double lines from the first font of the list that has each; all of them must come.
  std::set<uint32_t> taken;
  int doubleRow = -1;
  for (int i = 6; i < argc; ++i) TakeDoubleLines(font, ReadPsf(argv[i]), argv[i], taken, doubleRow);
  for (uint32_t cp = 0x2550; cp <= 0x256C; ++cp)
    if (!taken.count(cp) && !OwnBoxGlyph(font, cp)) {
      std::fprintf(stderr, "fontgen: no font given has a glyph of its own for U+%04X\n", cp);
      return 1;
    }
  const std::vector<Composition> compositions = Compositions(argv[2], font);
  const auto wide = ReadUnifont(argv[4], WideCharacters(argv[3]));
  FILE* out = std::fopen(argv[5], "w");
  if (!out) {
    std::fprintf(stderr, "fontgen: cannot write %s\n", argv[5]);
    return 1;
  }
  WriteSource(out, argv[1], font, compositions, wide);
  std::fclose(out);
  return 0;
}
