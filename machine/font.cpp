#include "machine/font.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>
#include <vector>

#include "machine/font/font_data.h"

namespace cd::font {
namespace {

// The PC character set shows pictures for codes 1 to 31 and 127.
constexpr char32_t kControlPictures[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
    0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7,
    0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

int Find(char32_t ch) {
  const MapEntry* end = kMap + kMapSize;
  const MapEntry* it = std::lower_bound(
      kMap, end, ch, [](const MapEntry& e, char32_t c) { return e.codepoint < c; });
  if (it != end && it->codepoint == ch) return it->glyph;
  return -1;
}

char32_t Normalise(char32_t ch) {
  if (ch < 32) return kControlPictures[ch];
  if (ch == 127) return 0x2302;
  return ch;
}

// Characters the font lacks, with the one it has that looks nearest: those libvterm produces
// for the DEC special graphics and the other character sets, and the punctuation, spaces,
// lines and shapes programs commonly write. Sorted.
// clang-format off
constexpr std::pair<char32_t, char32_t> kEquivalents[] = {
    {0x00AD, U'-'},     // soft hyphen
    {0x2000, U' '},     {0x2001, U' '},     {0x2002, U' '},     {0x2003, U' '},
    {0x2004, U' '},     {0x2005, U' '},     {0x2006, U' '},     {0x2007, U' '},
    {0x2008, U' '},     {0x2009, U' '},     {0x200A, U' '},     // spaces of other widths
    {0x2016, 0x2551},   // double vertical line
    {0x2017, U'_'},     // double low line
    {0x201B, 0x2018},   {0x201F, 0x201C},   // reversed quotation marks
    {0x2020, U'+'},     // dagger
    {0x2023, 0x25B8},   // triangular bullet
    {0x2024, U'.'},     // one dot leader
    {0x2026, U'.'},     // horizontal ellipsis: one cell, so its first dot
    {0x2027, 0x00B7},   // hyphenation point
    {0x202F, U' '},     // narrow no-break space
    {0x2032, U'\''},    {0x2033, U'"'},     // prime, double prime
    {0x2035, U'`'},     // reversed prime
    {0x2039, U'<'},     {0x203A, U'>'},     // single angle quotation marks
    {0x203E, 0x00AF},   // overline
    {0x2043, U'-'},     // hyphen bullet
    {0x2044, U'/'},     // fraction slash
    {0x205F, U' '},     // medium mathematical space
    {0x2215, U'/'},     // division slash
    {0x2216, U'\\'},   // set minus
    {0x2217, U'*'},     // asterisk operator
    {0x2218, 0x00B0},   // ring operator
    {0x2223, U'|'},     // divides
    {0x2236, U':'},     // ratio
    {0x223C, U'~'},     // tilde operator
    {0x22C5, 0x00B7},   // dot operator
    {0x23AF, 0x2500},   // horizontal line extension
    // DEC special graphics o, p, r, s: scan lines 1, 3, 7 and 9 of a cell. The font's
    // horizontal lines sit at its top (the macron), its middle and its bottom (the low line).
    {0x23BA, 0x00AF},   {0x23BB, 0x2500},   {0x23BC, 0x2500},   {0x23BD, U'_'},
    {0x2581, U'_'},     // lower one eighth block
    {0x2594, 0x00AF},   // upper one eighth block
    {0x25A1, 0x2610},   // white square (as a ballot box, where the font has one)
    {0x25AA, 0x25A0},   {0x25AB, 0x25A0},   // small squares
    {0x25B3, 0x25B2},   {0x25B5, 0x25B4},   {0x25B7, 0x25B6},   {0x25B9, 0x25B8},
    {0x25BA, 0x25B6},   {0x25BB, 0x25B6},   {0x25BD, 0x25BC},   {0x25BF, 0x25BE},
    {0x25C1, 0x25C0},   {0x25C3, 0x25C2},   {0x25C4, 0x25C0},   {0x25C5, 0x25C0},  // pointers
    {0x25C7, 0x25C6},   {0x25CA, 0x25C6},   // white diamond, lozenge
    {0x25E6, 0x00B0},   // white bullet
    {0x2605, U'*'},     {0x2606, U'*'},     // black and white stars
    {0x2713, 0x221A},   {0x2714, 0x221A},   // check marks, as the square root's tick
    {0x2715, 0x00D7},   {0x2716, 0x00D7},   // multiplication x
    {0x2A7D, 0x2264},   {0x2A7E, 0x2265},   // DEC special graphics y, z: slanted <= and >=
    {0x3000, U' '},     // ideographic space
};
// clang-format on

// The glyph `ch` is drawn with, or -1 for the mark.
int GlyphOf(char32_t ch) {
  ch = Normalise(ch);
  const int g = Find(ch);
  if (g >= 0) return g;
  const auto* end = std::end(kEquivalents);
  const auto* it = std::lower_bound(std::begin(kEquivalents), end, ch,
                                    [](const auto& e, char32_t c) { return e.first < c; });
  if (it != end && it->first == ch) return Find(it->second);
  // The full-width forms of ASCII are the ASCII characters.
  if (ch >= 0xFF01 && ch <= 0xFF5E) return Find(ch - 0xFF01 + U'!');
  return -1;
}

constexpr bool Sorted() {
  for (size_t i = 1; i < std::size(kEquivalents); ++i)
    if (kEquivalents[i - 1].first >= kEquivalents[i].first) return false;
  return true;
}
static_assert(Sorted());

}  // namespace

bool HasGlyph(char32_t ch) { return GlyphOf(ch) >= 0; }

char32_t Shown(char32_t ch) {
  const int g = GlyphOf(ch);
  if (g < 0) return 0;
  const char32_t n = Normalise(ch);
  if (Find(n) >= 0) return n;
  for (const auto& [from, to] : kEquivalents)
    if (from == n) return to;
  return n - 0xFF01 + U'!';
}

const unsigned char* MissingGlyph() {
  static const std::array<unsigned char, kGlyphHeight> kMark = [] {
    std::array<unsigned char, kGlyphHeight> m{};
    const unsigned char* q = kGlyphs[std::max(Find(U'?'), 0)];
    for (int y = 0; y < kGlyphHeight; ++y) m[size_t(y)] = (unsigned char)~q[y];
    return m;
  }();
  return kMark.data();
}

const unsigned char* Glyph(char32_t ch) {
  const int g = GlyphOf(ch);
  return g < 0 ? MissingGlyph() : kGlyphs[g];
}

char32_t Compose(char32_t base, char32_t mark) {
  const Composition* end = kCompositions + kCompositionCount;
  const Composition* it = std::lower_bound(
      kCompositions, end, std::make_pair(base, mark),
      [](const auto& c, auto k) { return std::make_pair(char32_t(c.base), char32_t(c.mark)) < k; });
  return it != end && it->base == base && it->mark == mark ? char32_t(it->composed) : 0;
}

namespace {
// The wide glyph of `ch`, or -1.
int WideOf(char32_t ch) {
  const WideRun* end = kWideRuns + kWideRunCount;
  const WideRun* it = std::upper_bound(kWideRuns, end, ch,
                                       [](char32_t c, const WideRun& r) { return c < r.first; });
  if (it == kWideRuns) return -1;
  --it;
  return ch <= it->last ? it->glyph + int(ch - it->first) : -1;
}
}  // namespace

bool HasWideGlyph(char32_t ch) { return WideOf(ch) >= 0; }

const unsigned char* WideHalf(char32_t ch, bool right) {
  static constexpr unsigned char kBlank[kGlyphHeight] = {};
  const int g = WideOf(ch);
  if (g < 0) return right ? kBlank : MissingGlyph();
  // Inflated when a wide character is first drawn; most runs never draw one.
  static const std::vector<unsigned char> kHalves = [] {
    std::vector<unsigned char> h(kWideGlyphBytes);
    uLongf size = uLongf(h.size());
    if (uncompress(h.data(), &size, kWideGlyphsDeflated, uLong(kWideGlyphsDeflatedSize)) != Z_OK ||
        size != h.size())
      h.assign(h.size(), 0);  // cannot happen with the data built in; blanks rather than garbage
    return h;
  }();
  return &kHalves[(size_t(g) * 2 + (right ? 1 : 0)) * kGlyphHeight];
}

}  // namespace cd::font
