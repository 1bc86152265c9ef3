// zovhost as a child process, for the end-to-end tests that judge it as a user does: the CSV on
// standard output, the log on standard error and the exit status.
//
//   Outcome r = runZovhost({"-e", "libname af PIAF 'AFSRV01' database='Plant'; dir af;"}, {});
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

extern char** environ;

namespace zovrun {

struct Outcome {
  int exit = -1;
  std::string out, err;
};

// The variables a case sets itself; the test's own values never reach the child.
inline const char* const controlled[] = {"ZOV_PI_WEB_API", "ZOV_PI_WEB_API_HOST", "ZOV_PI_WEB_AUTH",
                                  "SSL_CERT_FILE",  "CURL_CA_BUNDLE",      "TZ",
                                  "LC_ALL",         "LC_CTYPE",            "LANG",
                                  "ZOV_SESSION_ENCODING", "ZOV_PI_WEBAPI_DONT_ESCAPE_COLONS"};

// The test's environment without those (so the C locale: bytes as they are), TZ=UTC0, then
// extra in order: "NAME=VALUE" sets a variable over an earlier one, a bare "NAME" removes it.
inline std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  auto remove = [&](const std::string& name) {
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name + "=", 0) == 0; });
  };
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const char* name : controlled) remove(name);
  env.push_back("TZ=UTC0");
  for (const std::string& entry : extra) {
    remove(entry.substr(0, entry.find('=')));
    if (entry.find('=') != std::string::npos) env.push_back(entry);
  }
  return env;
}

// Runs zovhost with the arguments, the environment above and input on standard input. A child
// that has not ended after two minutes is killed: a hang fails, it does not block the suite.
inline Outcome runZovhost(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   const std::string& input = "", const char* directory = nullptr) {
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return {};
  std::vector<std::string> argStore{ZOV_ZOVHOST_BINARY};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<std::string> envStore = childEnvironment(env);
  std::vector<char*> argv, envp;
  for (std::string& a : argStore) argv.push_back(a.data());
  for (std::string& e : envStore) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (directory && chdir(directory) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (!input.empty() && write(in[1], input.data(), input.size()) < 0) perror("write");
  close(in[1]);
  Outcome result;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  int open = 2;
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buffer[65536];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace zovrun
