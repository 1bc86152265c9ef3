// A throw-away Kerberos realm on loopback for tests: krb5.conf and the KDC profile in a fresh
// temporary folder (KRB5_CONFIG, KRB5_KDC_PROFILE), a database made with kdb5_util, the
// service HTTP/localhost with a keytab and the user alice, and krb5kdc on a free loopback port.
// The KDC is stopped by its process id and the folder removed when the object goes.
//
//   if (std::string why = KerberosRealm::missingPrograms(); !why.empty()) GTEST_SKIP() << why;
//   KerberosRealm realm;
//   realm.kinit(realm.cache("alice"));          // alice's ticket-granting ticket
//   ... KRB5CCNAME=realm.cache("alice"), a simulator with --keytab realm.keytab() ...
//
// While it lives, the test process's KRB5_CONFIG, KRB5_KDC_PROFILE and KRB5RCACHEDIR name the
// realm's files (so the simulator started as a child uses them), and KRB5CCNAME an empty cache
// of its own: no ticket of the machine's user reaches a test.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

class KerberosRealm {
 public:
  static constexpr const char* kRealm = "ZOV.TEST";
  static constexpr const char* kUser = "alice@ZOV.TEST";       // password kPassword
  static constexpr const char* kPassword = "alice-Krb5-pw";
  static constexpr const char* kService = "HTTP/localhost@ZOV.TEST";
  static constexpr const char* kOtherService = "HTTP/elsewhere@ZOV.TEST";

  // What is missing for a realm ("" when nothing): the programs of krb5-kdc, krb5-admin-server
  // and krb5-user, named with their packages.
  static std::string missingPrograms();

  KerberosRealm();   // throws std::runtime_error with the failing program's output
  ~KerberosRealm();  // the KDC stopped, the folder removed, the variables as they were
  KerberosRealm(const KerberosRealm&) = delete;
  KerberosRealm& operator=(const KerberosRealm&) = delete;

  const std::string& dir() const { return dir_; }
  int kdcPort() const { return port_; }
  pid_t kdcPid() const { return kdcPid_; }
  std::string keytab() const { return dir_ + "/http.keytab"; }         // kService's keys
  std::string otherKeytab() const { return dir_ + "/elsewhere.keytab"; }  // kOtherService's
  // A ticket cache of the realm's folder, by name: "FILE:<dir>/<name>.ccache" (made by kinit;
  // a name never given to kinit is an empty cache).
  std::string cache(const std::string& name) const;

  // kinit of kUser into `cache`; lifetime as kinit's -l takes it ("1s"), empty: the realm's
  // default; service: a ticket for that service alone (kinit -S), empty: a ticket-granting
  // ticket. Throws std::runtime_error with kinit's output when it fails.
  void kinit(const std::string& cache, const std::string& lifetime = "",
             const std::string& service = "") const;

 private:
  struct SavedVariable {
    std::string name;
    std::optional<std::string> value;  // nullopt: it was not set
  };
  void setVariable(const char* name, const std::string& value);
  void stop();

  std::string dir_;
  int port_ = 0;
  pid_t kdcPid_ = -1;
  std::vector<SavedVariable> saved_;  // the process's own values, put back at the end
};
