// The fuzz targets' host: see fuzz_host.h.
#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>

#include "frame/module.h"
#include "zovhost/state.h"

namespace {
// Builds the one host, starts the frame on it, and holds each input to the live counts taken after
// set-up. fuzzHost must come first, since its settle call records the counts that endInput
// compares. Failures end in fuzzFail, which aborts the process. The remaining functions turn raw
// input bytes into the texts the targets feed to the code under test.
uint32_t fuzzEntry(void*) { return 0; }
}  // namespace

ZOV_MODULE("zovfuzz ", moduleKindEngine, fuzzEntry, 0x46555A5Au, "zovfuzz");

void fuzzFail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

void FuzzHost::settle() {
  pools = host.livePools();
  kernelPools = host.liveKernelPools();
  blocks = host.liveBlocks();
  extensions = host.liveExtensions();
}

// The counts must match exactly, so freeing something that set-up made fails just as a leak does.
// Recordings are cleared last, because the violations are read from the host first.
void FuzzHost::endInput() {
  for (const std::string& v : host.violations()) fuzzFail("host violation: " + v);
  if (host.livePools() != pools) fuzzFail("HostPools left alive: " + std::to_string(host.livePools() - pools));
  if (host.liveKernelPools() != kernelPools)
    fuzzFail("KernelPools left alive: " + std::to_string(host.liveKernelPools() - kernelPools));
  if (host.liveBlocks() != blocks) fuzzFail("pool blocks left alive: " + std::to_string(host.liveBlocks() - blocks));
  if (host.liveExtensions() != extensions) fuzzFail("extension objects left alive");
  host.clearRecordings();
  host.state().optionTexts.clear();
}

// The static pointer is filled on the first call only; a setUp passed later is ignored.
FuzzHost& fuzzHost(const std::function<void(FuzzHost&)>& setUp) {
  static FuzzHost* made = [&] {
    auto* f = new FuzzHost;  // lives for the whole run: the frame keeps its context
    // Unset before the frame starts, so that a run does not depend on the caller's environment.
    for (const char* name : {"ZOV_PI_WEB_API", "ZOV_PI_WEB_API_HOST", "ZOV_PI_WEB_AUTH"}) f->host.unsetEnv(name);
    mcn_main(f->host.context(), &f->host);
    if (setUp) setUp(*f);
    f->host.clearRecordings();
    // Counts are taken after setUp, so extensions loaded there belong to the baseline.
    f->settle();
    return f;
  }();
  return *made;
}

std::u16string utf16FromBytes(const uint8_t* data, size_t size) {
  std::u16string out;
  out.reserve(size);
  size_t i = 0;
  while (i < size) {
    uint8_t b = data[i];
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = n > 0 && i + n <= size;
    for (size_t k = 1; ok && k < n; ++k) ok = (data[i + k] & 0xC0) == 0x80;
    // Only one byte is consumed, so the bytes after it are tried again as starts of their own.
    if (!ok) {
      out.push_back(b);
      ++i;
      continue;
    }
    // The mask strips the length bits of the lead byte: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    uint32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) c = (c << 6) | (data[i + k] & 0x3F);
    if (c >= 0x10000) {
      // 0x1F600 becomes 0xF600 here, giving the pair D83D DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += n;
  }
  return out;
}

std::u16string unitsFromBytes(const uint8_t* data, size_t size) {
  std::u16string out(size / 2, u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return out;
}

// Needs a size of at least 1, as size - 1 would wrap on an empty input.
std::string optionTextFrom(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  for (char& c : text)
    if (c == 0) c = ' ';
  return text;
}
