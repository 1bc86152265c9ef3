// The limit of a recorded read: the same pages the bridge asked for, fetched over one kept-alive
// HTTPS connection with the transfer options qkerest uses, and not parsed (bytes only).
//
//   fetch_pages --ca ca.pem https://127.0.0.1:PORT targets.txt
//
// targets.txt holds one request target per line ("/piwebapi/streams/.../recorded?..."). Prints
// "pages P bytes B largest L" (L the longest body) on standard output; exit status 1 when a page
// fails or is not 200.
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Transfer {
  size_t total = 0;    // body bytes of every page so far
  size_t page = 0;     // body bytes of the page being fetched
  size_t largest = 0;  // body bytes of the longest page
};

size_t countBytes(char*, size_t size, size_t count, void* transfer) {
  static_cast<Transfer*>(transfer)->page += size * count;
  return size * count;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "--ca") != 0) {
    std::fputs("usage: fetch_pages --ca CA-FILE BASE-URL TARGETS-FILE\n", stderr);
    return 2;
  }
  const std::string ca = argv[2], base = argv[3];
  std::ifstream in(argv[4]);
  std::vector<std::string> targets;
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) targets.push_back(line);
  if (targets.empty()) {
    std::fprintf(stderr, "fetch_pages: no targets in %s\n", argv[4]);
    return 2;
  }

  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  CURL* c = curl.get();
  Transfer bytes;
  curl_easy_setopt(c, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &countBytes);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &bytes);
  int status = 0;
  for (const std::string& target : targets) {
    const std::string url = base + target;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    bytes.page = 0;
    CURLcode rc = curl_easy_perform(c);
    bytes.total += bytes.page;
    bytes.largest = std::max(bytes.largest, bytes.page);
    long http = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &http);
    if (rc != CURLE_OK || http != 200) {
      std::fprintf(stderr, "fetch_pages: %s: %s, HTTP %ld\n", target.c_str(),
                   curl_easy_strerror(rc), http);
      status = 1;
      break;
    }
  }
  curl.reset();
  curl_global_cleanup();
  std::printf("pages %zu bytes %zu largest %zu\n", targets.size(), bytes.total, bytes.largest);
  return status;
}
