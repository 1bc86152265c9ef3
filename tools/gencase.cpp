// Writes frame/unicase_tables.inc, the UTF-16 simple case tables of the module support library,
// from ICU's simple case mappings with the differences of our older mapping data applied.
// Built and run by hand from the source root (not part of the build):
//   g++ -std=c++20 -O2 tools/gencase.cpp -o /tmp/gencase $(pkg-config --cflags --libs icu-uc) && /tmp/gencase frame/unicase_tables.inc
//
// The tool refuses to write when a mapping fits neither a byte delta nor the exception lists,
// or when an exception pair disagrees with the mapping it stands for.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

struct Range {
  char32_t first, last;
};
struct Pair {
  char16_t from, to;
};

constexpr int blockUnits = 128;
constexpr int blockCount = 512;
// The blocks that carry tables, in table order.
constexpr Range mappedBlocks[] = {
    {0x0000, 0x02FF}, {0x0380, 0x05FF}, {0x1080, 0x10FF}, {0x1E00, 0x1FFF},
    {0x2100, 0x217F}, {0x2480, 0x24FF}, {0xFF00, 0xFF7F},
};

// Units that had no uppercase in the older data. 0288 is left out of 0287-0289: it keeps its
// capital 01AE, which the exception lists pair with it in both directions.
constexpr Range noUpper[] = {
    {0x00B5, 0x00B5}, {0x0131, 0x0131}, {0x0180, 0x0180}, {0x0195, 0x0195}, {0x019A, 0x019B},
    {0x019E, 0x019E}, {0x01BF, 0x01BF}, {0x01DD, 0x01DD}, {0x01F9, 0x01F9}, {0x0219, 0x021F},
    {0x0223, 0x0233}, {0x023C, 0x023C}, {0x023F, 0x0242}, {0x0247, 0x0252}, {0x0256, 0x0256},
    {0x025C, 0x025C}, {0x0261, 0x0261}, {0x0264, 0x0266}, {0x026A, 0x026C}, {0x0271, 0x0271},
    {0x0275, 0x0275}, {0x027D, 0x027D}, {0x0280, 0x0282}, {0x0287, 0x0287}, {0x0289, 0x0289},
    {0x028C, 0x028C}, {0x029D, 0x029E}, {0x03C2, 0x03C2}, {0x03D7, 0x03E1}, {0x03F2, 0x03F5},
    {0x03F8, 0x03F8}, {0x03FB, 0x03FB}, {0x0450, 0x0450}, {0x045D, 0x045D}, {0x048B, 0x048F},
    {0x04C6, 0x04C6}, {0x04CA, 0x04CA}, {0x04CE, 0x04CF}, {0x04ED, 0x04ED}, {0x04F7, 0x04F7},
    {0x04FB, 0x052F}, {0x10D0, 0x10FA}, {0x10FD, 0x10FF}, {0x1E9B, 0x1E9B}, {0x1EFB, 0x1EFF},
    {0x1FBE, 0x1FBE}, {0x214E, 0x214E},
};

// Units that had no lowercase in the older data.
constexpr Range noLower[] = {
    {0x0189, 0x0189}, {0x019F, 0x019F}, {0x01A6, 0x01A6}, {0x01F6, 0x01F8}, {0x0218, 0x0232},
    {0x023A, 0x023E}, {0x0241, 0x024E}, {0x03CF, 0x03CF}, {0x03D8, 0x03D8}, {0x03F4, 0x03F4},
    {0x03F7, 0x03FA}, {0x03FD, 0x0400}, {0x040D, 0x040D}, {0x048A, 0x048E}, {0x04C0, 0x04C0},
    {0x04C5, 0x04C5}, {0x04C9, 0x04C9}, {0x04CD, 0x04CD}, {0x04EC, 0x04EC}, {0x04F6, 0x04F6},
    {0x04FA, 0x052E}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x1E9E, 0x1E9E}, {0x1EFA, 0x1EFE},
    {0x2126, 0x2126}, {0x212A, 0x212B}, {0x2132, 0x2132},
};

// Mappings too far for a byte delta.
constexpr Pair upperExceptions[] = {
    {0x017F, 0x0053}, {0x0253, 0x0181}, {0x0254, 0x0186}, {0x0257, 0x018A}, {0x0258, 0x018E},
    {0x0259, 0x018F}, {0x025B, 0x0190}, {0x0260, 0x0193}, {0x0263, 0x0194}, {0x0268, 0x0197},
    {0x0269, 0x0196}, {0x026F, 0x019C}, {0x0272, 0x019D}, {0x0283, 0x01A9}, {0x0288, 0x01AE},
    {0x028A, 0x01B1}, {0x028B, 0x01B2}, {0x0292, 0x01B7}, {0x1F78, 0x1FF8}, {0x1F79, 0x1FF9},
};
constexpr Pair lowerExceptions[] = {
    {0x0181, 0x0253}, {0x0186, 0x0254}, {0x018A, 0x0257}, {0x018E, 0x0258}, {0x018F, 0x0259},
    {0x0190, 0x025B}, {0x0193, 0x0260}, {0x0194, 0x0263}, {0x0196, 0x0269}, {0x0197, 0x0268},
    {0x019C, 0x026F}, {0x019D, 0x0272}, {0x01A9, 0x0283}, {0x01AE, 0x0288}, {0x01B1, 0x028A},
    {0x01B2, 0x028B}, {0x01B7, 0x0292}, {0x1FF8, 0x1F78}, {0x1FF9, 0x1F79},
};

bool inRanges(const Range* ranges, size_t count, char32_t u) {
  for (size_t i = 0; i < count; ++i)
    if (u >= ranges[i].first && u <= ranges[i].last) return true;
  return false;
}

char32_t olderUpper(char32_t u) {
  if (inRanges(noUpper, std::size(noUpper), u)) return u;
  if (u == 0x0258) return 0x018E;  // the older data paired reversed e with turned E
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(u)));
}

char32_t olderLower(char32_t u) {
  if (inRanges(noLower, std::size(noLower), u)) return u;
  if (u == 0x018E) return 0x0258;
  if (u >= 0x10A0 && u <= 0x10C5) return u + 0x30;  // Georgian capitals went to the plain letters
  // Dotted capital I keeps its form: its lowercase is plain i, which uppercases to plain I, so
  // mapping it would make names with the dotted capital compare equal to names with I.
  if (u == 0x0130) return u;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(u)));
}

struct Direction {
  const char* name;
  char32_t (*map)(char32_t);
  const Pair* exceptions;
  size_t exceptionCount;
  std::vector<int8_t> deltas;
};

bool buildDeltas(Direction& d) {
  bool ok = true;
  std::vector<bool> pairUsed(d.exceptionCount, false);
  for (const Range& block : mappedBlocks) {
    for (char32_t u = block.first; u <= block.last; ++u) {
      const char32_t to = d.map(u);
      const Pair* pair = nullptr;
      for (size_t i = 0; i < d.exceptionCount; ++i)
        if (d.exceptions[i].from == u) pair = &d.exceptions[i], pairUsed[i] = true;
      const long delta = static_cast<long>(to) - static_cast<long>(u);
      if (pair) {
        if (pair->to != to) {
          std::fprintf(stderr, "%s exception %04X -> %04X, mapping gives %04X\n", d.name,
                       unsigned(u), unsigned(pair->to), unsigned(to));
          ok = false;
        }
        d.deltas.push_back(-128);
      } else if (to > 0xFFFF || delta < -127 || delta > 127) {
        std::fprintf(stderr, "%s of %04X is %04X: no delta, no exception\n", d.name, unsigned(u),
                     unsigned(to));
        ok = false;
        d.deltas.push_back(0);
      } else {
        d.deltas.push_back(static_cast<int8_t>(delta));
      }
    }
  }
  for (size_t i = 0; i < d.exceptionCount; ++i)
    if (!pairUsed[i]) {
      std::fprintf(stderr, "%s exception %04X lies outside the tables\n", d.name,
                   unsigned(d.exceptions[i].from));
      ok = false;
    }
  return ok;
}

void writeDeltas(FILE* out, const char* name, const std::vector<int8_t>& deltas) {
  std::fprintf(out, "const int8_t %s[%zu] = {\n", name, deltas.size());
  std::vector<unsigned> starts;  // first unit of each table block
  for (const Range& block : mappedBlocks)
    for (char32_t u = block.first; u <= block.last; u += blockUnits) starts.push_back(unsigned(u));
  for (size_t block = 0; block * blockUnits < deltas.size(); ++block) {
    std::fprintf(out, "    // U+%04X\n", starts[block]);
    for (size_t row = 0; row < blockUnits; row += 16) {
      std::fprintf(out, "   ");
      for (size_t i = 0; i < 16; ++i)
        std::fprintf(out, " %d,", deltas[block * blockUnits + row + i]);
      std::fprintf(out, "\n");
    }
  }
  std::fprintf(out, "};\n\n");
}

void writeExceptions(FILE* out, const char* name, const Pair* pairs, size_t count) {
  std::fprintf(out, "const CaseException %s[%zu] = {\n", name, count + 1);
  for (size_t i = 0; i < count; ++i)
    std::fprintf(out, "    {0x%04X, 0x%04X},\n", unsigned(pairs[i].from), unsigned(pairs[i].to));
  std::fprintf(out, "    {0, 0},\n};\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gencase OUTPUT.inc\n");
    return 2;
  }
  Direction upper{"uppercase", olderUpper, upperExceptions, std::size(upperExceptions), {}};
  Direction lower{"lowercase", olderLower, lowerExceptions, std::size(lowerExceptions), {}};
  const bool upperOk = buildDeltas(upper);
  const bool lowerOk = buildDeltas(lower);
  if (!upperOk || !lowerOk) return 1;

  int16_t index[blockCount];
  for (int16_t& entry : index) entry = -1;
  int16_t offset = 0;
  for (const Range& block : mappedBlocks)
    for (char32_t b = block.first / blockUnits; b <= block.last / blockUnits; ++b) {
      index[b] = offset;
      offset += blockUnits;
    }

  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  UVersionInfo version;
  char versionText[U_MAX_VERSION_STRING_LENGTH];
  u_getUnicodeVersion(version);
  u_versionToString(version, versionText);
  std::fprintf(out,
               "// Generated by tools/gencase.cpp from the simple case mappings of Unicode %s "
               "(ICU %s); do not edit.\n// Included by frame/unicase.cpp after frame/unicase.h.\n\n",
               versionText, U_ICU_VERSION);
  std::fprintf(out, "const int16_t caseBlockIndex[%d] = {\n", blockCount);
  for (int row = 0; row < blockCount; row += 16) {
    std::fprintf(out, "   ");
    for (int i = 0; i < 16; ++i) std::fprintf(out, " %d,", index[row + i]);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "};\n\n");
  writeDeltas(out, "upperCaseDeltas", upper.deltas);
  writeDeltas(out, "lowerCaseDeltas", lower.deltas);
  writeExceptions(out, "upperCaseExceptions", upperExceptions, std::size(upperExceptions));
  std::fprintf(out, "\n");
  writeExceptions(out, "lowerCaseExceptions", lowerExceptions, std::size(lowerExceptions));
  return std::fclose(out) == 0 ? 0 : 1;
}
