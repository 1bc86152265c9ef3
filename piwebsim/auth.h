// Authentication of one request against the scenario's policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "piwebsim/negotiate.h"
#include "piwebsim/scenario.h"

namespace piwebsim {

struct AuthOutcome {
  bool accepted = false;
  std::string scheme;                   // scheme of the Authorization header; empty when none
  std::string user;                     // user name of Basic credentials, accepted or not, or
                                        // the user a Kerberos principal maps to
  std::string principal;                // client principal of a Negotiate token GSS-API took,
                                        // or of the connection's earlier login
  std::vector<std::string> challenges;  // WWW-Authenticate values of the 401 when refused
  Pairs replyHeaders;                   // headers of the reply that an accepted token earns
  std::string refusal;                  // why a Negotiate token was refused; empty otherwise
};

// `authorization` is the header's value, empty when the request had none. `negotiate` checks
// Negotiate tokens (null without a keytab: each is refused); `connectionLogin` is the principal
// an earlier token of the same connection was accepted for, empty when none.
AuthOutcome authenticate(const AuthPolicy& policy, std::string_view authorization,
                         const NegotiateAcceptor* negotiate = nullptr,
                         std::string_view connectionLogin = {});

// The Authorization header as the request log shows it: the scheme alone.
std::string redactedAuthorization(std::string_view authorization);

}  // namespace piwebsim
