// Authentication of one request against the scenario's policy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "piwebsim/scenario.h"

namespace piwebsim {

struct AuthOutcome {
  bool accepted = false;
  std::string scheme;                   // scheme of the Authorization header; empty when none
  std::string user;                     // user name of Basic credentials, accepted or not
  std::vector<std::string> challenges;  // WWW-Authenticate values of the 401 when refused
};

// `authorization` is the header's value, empty when the request had none.
AuthOutcome authenticate(const AuthPolicy& policy, std::string_view authorization);

// The Authorization header as the request log shows it: the scheme alone.
std::string redactedAuthorization(std::string_view authorization);

}  // namespace piwebsim
