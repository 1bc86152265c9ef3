// zovhost: the stand-in host's command line. With a script (-e TEXT, or a file) it runs the
// statements against the engines; without one it loads the four modules and shows what each
// says about itself.
//
//   zovhost -e "libname x PISYSTEM 'PISRV01'; dir x;"
//   zovhost session.zov
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "zovhost/host.h"
#include "zovhost/script.h"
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

int usage() {
  std::fprintf(stderr, "usage: zovhost [--modules DIR] [-e STATEMENTS | SCRIPT-FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  zov::Host host;
  host.setEcho(true);
  host.setSleepOnWait(true);
  // Connection prompts are asked for on the terminal; without one nobody answers them.
  if (isatty(STDIN_FILENO)) zov::setTerminalMode(host, STDIN_FILENO, STDERR_FILENO);
  std::string script;
  bool haveScript = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--modules") == 0 && i + 1 < argc) {
      host.setModuleDirectory(argv[++i]);
    } else if (std::strcmp(argv[i], "-e") == 0 && i + 1 < argc) {
      script += argv[++i];
      script += '\n';
      haveScript = true;
    } else if (argv[i][0] != '-') {
      std::ifstream file(argv[i]);
      if (!file) {
        std::fprintf(stderr, "zovhost: cannot read %s\n", argv[i]);
        return 2;
      }
      std::stringstream text;
      text << file.rdbuf();
      script += text.str();
      script += '\n';
      haveScript = true;
    } else {
      return usage();
    }
  }
  if (!haveScript) return showModules(host);
  int failed = 0;
  {
    zov::ScriptRunner runner(host, std::cout, std::cerr);
    failed = runner.run(script);
  }
  std::cout.flush();
  return failed ? 1 : 0;
}
