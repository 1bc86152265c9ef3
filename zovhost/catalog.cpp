// Loads the message catalog of the stand-in host, which the build embeds from catalog.txt.
#include <sstream>
#include <string>

#include "zovhost/state.h"

namespace zov {

extern const char catalogText[];  // catalog_data.cpp, generated from catalog.txt

void loadCatalog(Host::State& state) {
  std::istringstream lines(catalogText);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    uint32_t catalog = 0, number = 0;
    if (!(fields >> catalog >> number)) continue;
    std::string text;
    std::getline(fields, text);
    if (!text.empty() && text[0] == ' ') text.erase(0, 1);
    state.catalog[{catalog, number}] = text;
  }
}

}  // namespace zov
