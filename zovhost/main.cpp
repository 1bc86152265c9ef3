// zovhost: the stand-in host's command line. For now it loads the four modules, shows what
// each says about itself and unloads them again.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "zovhost/host.h"
#include "zovhost/windows.h"

namespace {

const char* const moduleNames[] = {"zovpeng", "zovaeng", "zovpinet", "zovafnet"};

std::string fixed(const char* text, size_t width) {
  return std::string(text, strnlen(text, width));
}

int showModules(zov::Host& host) {
  int failures = 0;
  for (const char* name : moduleNames) {
    auto version = host.readVersion(name);
    void* module = nullptr;
    if (!version || host.loadModule(name, 1, &module) != 0) {
      std::fprintf(stderr, "zovhost: module %s could not be loaded from %s\n", name,
                   host.moduleDirectory().c_str());
      ++failures;
      continue;
    }
    const ImageInformation* image = host.moduleImage(module);
    const ModuleRecord* record = image->modules[0];
    std::printf("%-8s kind %u  release %s  built %s  %s %s %s %s\n", fixed(record->name, 8).c_str(),
                record->kind, fixed(image->release, sizeof image->release).c_str(),
                version->buildDateTime, version->ident[0], version->ident[1], version->ident[2],
                version->ident[3]);
    host.unloadModule(module);
  }
  return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  zov::Host host;
  host.setEcho(true);
  host.setSleepOnWait(true);
  // Connection prompts are asked for on the terminal; without one nobody answers them.
  if (isatty(STDIN_FILENO)) zov::setTerminalMode(host, STDIN_FILENO, STDERR_FILENO);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--modules") == 0 && i + 1 < argc) host.setModuleDirectory(argv[++i]);
  }
  return showModules(host);
}
