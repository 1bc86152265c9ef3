// A throw-away Kerberos realm on loopback for tests.
#include "tests/common/kerberos_realm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kProgramTimeout = std::chrono::seconds(30);  // one kdb5_util, kadmin or kinit
constexpr auto kKdcStartTimeout = std::chrono::seconds(10);
constexpr auto kKdcStopTimeout = std::chrono::seconds(5);
constexpr const char* kMasterPassword = "zov-test-master";  // the database's, test only

// Where Debian puts the programs; sbin is often not on a test's PATH.
std::string findProgram(const std::string& name) {
  // The caller's PATH is searched first and the four system folders after it, so a program on PATH
  // wins over the packaged one. With PATH unset the list starts with ":", and the empty entry is
  // skipped below.
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/sbin:/usr/bin:/bin";
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    std::string file = dir + "/" + name;
    if (access(file.c_str(), X_OK) == 0) return file;
  }
  return "";
}

// A file that cannot be opened gives "" rather than an exception, so this can be used while an
// error message is being built.
std::string contentsOf(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file);
}

// A loopback port that is free for TCP and UDP alike at the time of asking.
int freeLoopbackPort() {
  // A round fails when the port the kernel chose for TCP is already taken for UDP; the next round
  // then gets a fresh choice.
  for (int attempt = 0; attempt < 20; ++attempt) {
    int tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The address starts with port 0, so the kernel picks the TCP port. getsockname writes that
    // choice back into address, and the UDP bind then asks for the same number: TCP gets 40123,
    // UDP tries 40123. If any step fails, port stays 0.
    if (tcp >= 0 && udp >= 0 &&
        bind(tcp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(tcp, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
        bind(udp, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
      port = ntohs(address.sin_port);
    // Both sockets must be closed before the port is returned, or krb5kdc could not bind it.
    if (tcp >= 0) close(tcp);
    if (udp >= 0) close(udp);
    if (port > 0) return port;
  }
  throw std::runtime_error("no free loopback port for the KDC");
}

bool acceptsConnections(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool up = fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return up;
}

// Starts args[0] with standard input from `input` (closed when it is -1) and standard output
// and error into outputFile. The child goes when the test process does.
pid_t spawn(const std::vector<std::string>& args, int input, const std::string& outputFile) {
  // execv wants writable char pointers, hence the copy. argv points into store, so store must not
  // change from here on. Both are built before fork, which leaves the child nothing to allocate.
  std::vector<std::string> store = args;
  std::vector<char*> argv;
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  pid_t pid = fork();
  if (pid == 0) {
    // The setting survives execv, so it holds for the started program too.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    // A signal mask is inherited through fork and execv. If the test had SIGTERM blocked, the
    // program would not react to endProcess until SIGKILL.
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (input >= 0) dup2(input, STDIN_FILENO);
    else close(STDIN_FILENO);
    // Copies made by dup2 do not carry O_CLOEXEC, so the program keeps descriptors 1 and 2 while
    // the original out closes at execv.
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execv(argv[0], argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process, and the parent sees status 127.
    _exit(127);
  }
  if (out >= 0) close(out);
  return pid;
}

// Waits for pid until the deadline; its exit status, or nullopt when it still runs.
std::optional<int> reapBefore(pid_t pid, Clock::time_point deadline) {
  while (true) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    // A death by signal maps above 128: SIGKILL, signal 9, gives 137. An exit code is passed on as
    // it is.
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (done < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void endProcess(pid_t pid) {
  kill(pid, SIGTERM);
  // Only nullopt means the process still runs; a waitpid error comes back as -1 and ends the wait
  // as well. After SIGKILL a blocking waitpid is enough, since that signal cannot be caught.
  if (!reapBefore(pid, Clock::now() + kKdcStopTimeout)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Runs a program to its end with `input` on its standard input; throws with its output when
// it fails or hangs.
void runProgram(const std::vector<std::string>& args, const std::string& input,
                const std::string& outputFile) {
  int pipeFds[2];
  // With O_CLOEXEC the program does not inherit the write end. If it did, it would hold its own
  // input open and never see end of file.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = spawn(args, pipeFds[0], outputFile);
  close(pipeFds[0]);
  if (!input.empty() && write(pipeFds[1], input.data(), input.size()) < 0) {
    // A program that reads nothing closes its end; its exit status tells the rest.
  }
  // Closing the write end is what marks the end of input; with an empty input the program meets
  // end of file at once.
  close(pipeFds[1]);
  // A failed fork counts as status -1, so it takes the same error path as a failing program. Only
  // a program past its time leaves status empty and has to be ended first.
  std::optional<int> status = pid > 0 ? reapBefore(pid, Clock::now() + kProgramTimeout) : -1;
  if (!status) endProcess(pid);
  if (!status || *status != 0)
    throw std::runtime_error(args[0] + " failed" +
                             (status ? " with exit status " + std::to_string(*status)
                                     : std::string(" to end in time")) +
                             ": " + contentsOf(outputFile));
}

std::string makeRealmDir() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so the string must be writable and holds the real path
  // afterwards. An empty TMPDIR counts as unset.
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/zovkrb5-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary directory");
  return pattern;
}

}  // namespace

std::string KerberosRealm::missingPrograms() {
  struct Program {
    const char* name;
    const char* package;
  };
  const Program programs[] = {{"kdb5_util", "krb5-kdc"}, {"krb5kdc", "krb5-kdc"},
                              {"kadmin.local", "krb5-admin-server"}, {"kinit", "krb5-user"}};
  std::string missing;
  // With only kinit absent the list reads "kinit (krb5-user)"; further entries are joined with ",
  // ".
  for (const Program& p : programs)
    if (findProgram(p.name).empty())
      missing += (missing.empty() ? "" : ", ") + std::string(p.name) + " (" + p.package + ")";
  if (missing.empty()) return "";
  return "no Kerberos realm for this test: missing " + missing +
         "; ./run installs the Debian packages";
}

// The folder is made before the try block, so a failure there leaves nothing for stop() to undo.
// Later steps depend on their order: configuration, environment, database, principals and keytabs,
// then the KDC.
KerberosRealm::KerberosRealm() : dir_(makeRealmDir()) {
  try {
    port_ = freeLoopbackPort();
    const std::string realm = kRealm, port = std::to_string(port_);
    // One second of clock skew: a ticket that has run out is refused at once, not after the
    // usual five minutes of grace.
    writeFile(dir_ + "/krb5.conf",
              "[libdefaults]\n"
              "  default_realm = " + realm + "\n"
              "  dns_lookup_kdc = false\n"
              "  dns_lookup_realm = false\n"
              "  rdns = false\n"
              "  udp_preference_limit = 1\n"
              "  clockskew = 1\n"
              "[realms]\n"
              "  " + realm + " = {\n"
              "    kdc = 127.0.0.1:" + port + "\n"
              "  }\n"
              "[domain_realm]\n"
              "  localhost = " + realm + "\n");
    writeFile(dir_ + "/kdc.conf",
              "[kdcdefaults]\n"
              "  kdc_listen = 127.0.0.1:" + port + "\n"
              "  kdc_tcp_listen = 127.0.0.1:" + port + "\n"
              "[realms]\n"
              "  " + realm + " = {\n"
              "    database_name = " + dir_ + "/principal\n"
              "    key_stash_file = " + dir_ + "/stash\n"
              "    acl_file = " + dir_ + "/kadm5.acl\n"
              "    max_life = 1h\n"
              "  }\n"
              "[logging]\n"
              "  kdc = FILE:" + dir_ + "/kdc.log\n"
              "  admin_server = FILE:" + dir_ + "/kadmin.log\n"
              "  default = FILE:" + dir_ + "/krb5.log\n");
    // The variables must be set before the first tool runs, because the tools inherit this
    // process's environment and find the two files above through it.
    setVariable("KRB5_CONFIG", dir_ + "/krb5.conf");
    setVariable("KRB5_KDC_PROFILE", dir_ + "/kdc.conf");
    setVariable("KRB5RCACHEDIR", dir_);
    setVariable("KRB5CCNAME", cache("none"));

    const std::string tool = dir_ + "/tool.out";
    // -P supplies the master password without a prompt, and -s stashes the master key in a file,
    // so krb5kdc can later start with no standard input to ask on.
    runProgram({findProgram("kdb5_util"), "create", "-s", "-r", realm, "-P", kMasterPassword},
               "", tool);
    auto local = [&](const std::string& principal) {
      return principal.substr(0, principal.find('@'));
    };
    // kadmin.local reads one command a line until end of file. The principals come first because
    // ktadd needs them to exist.
    runProgram({findProgram("kadmin.local"), "-r", realm},
               "addprinc -pw " + std::string(kPassword) + " " + local(kUser) + "\n" +
                   "addprinc -randkey " + local(kService) + "\n" +
                   "addprinc -randkey " + local(kOtherService) + "\n" +
                   "ktadd -k " + keytab() + " " + local(kService) + "\n" +
                   "ktadd -k " + otherKeytab() + " " + local(kOtherService) + "\n",
               tool);
    // Checked besides the exit status, so that a ktadd that wrote nothing is reported here with
    // the tool's output and not later in some test.
    if (!std::filesystem::exists(keytab()) || !std::filesystem::exists(otherKeytab()))
      throw std::runtime_error("kadmin.local wrote no keytab: " + contentsOf(tool));

    const std::string kdcOut = dir_ + "/krb5kdc.out";
    // -n keeps krb5kdc in the foreground; otherwise it would fork itself away and kdcPid_ would
    // name a process that has already ended.
    kdcPid_ = spawn({findProgram("krb5kdc"), "-n", "-r", realm}, -1, kdcOut);
    if (kdcPid_ < 0) throw std::runtime_error("cannot start krb5kdc");
    auto deadline = Clock::now() + kKdcStartTimeout;
    while (!acceptsConnections(port_)) {
      // A deadline of now makes this a single check without waiting. Once the KDC is reaped its
      // pid may be reused, so kdcPid_ is cleared before the throw and stop() signals nobody.
      if (reapBefore(kdcPid_, Clock::now())) {
        kdcPid_ = -1;
        throw std::runtime_error("krb5kdc ended: " + contentsOf(kdcOut) +
                                 contentsOf(dir_ + "/kdc.log"));
      }
      if (Clock::now() >= deadline)
        throw std::runtime_error("krb5kdc does not listen on 127.0.0.1:" + port);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the KDC, the
    // variables and the folder are given back here.
    stop();
    throw;
  }
}

KerberosRealm::~KerberosRealm() { stop(); }

void KerberosRealm::stop() {
  // The KDC goes first, since its database and logs lie in the folder removed below.
  if (kdcPid_ > 0) endProcess(kdcPid_);
  kdcPid_ = -1;
  // Restoring backwards means that a variable set twice would end with its oldest value. Clearing
  // the list and the pid lets a second call find nothing to restore or signal.
  for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
    if (it->value) setenv(it->name.c_str(), it->value->c_str(), 1);
    else unsetenv(it->name.c_str());
  }
  saved_.clear();
  // The error_code overload reports a failed removal instead of throwing, which matters because
  // the destructor comes through here.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void KerberosRealm::setVariable(const char* name, const std::string& value) {
  const char* old = std::getenv(name);
  // The old value is copied before setenv, which may invalidate the pointer from getenv.
  saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
  setenv(name, value.c_str(), 1);
}

std::string KerberosRealm::cache(const std::string& name) const {
  return "FILE:" + dir_ + "/" + name + ".ccache";
}

void KerberosRealm::kinit(const std::string& cache, const std::string& lifetime,
                          const std::string& service) const {
  std::vector<std::string> args = {findProgram("kinit"), "-c", cache};
  if (!lifetime.empty()) args.insert(args.end(), {"-l", lifetime});
  if (!service.empty()) args.insert(args.end(), {"-S", service});
  args.push_back(kUser);
  runProgram(args, std::string(kPassword) + "\n", dir_ + "/kinit.out");
}
