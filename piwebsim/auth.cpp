// Authentication of one request against the scenario's policy.
#include "piwebsim/auth.h"

#include "piwebsim/text.h"

namespace piwebsim {
namespace {

// Without a blank, find gives npos and substr keeps the whole value, so an empty header yields an
// empty scheme.
std::string_view schemeOf(std::string_view authorization) {
  size_t blank = authorization.find(' ');
  return authorization.substr(0, blank);
}

// The result is a view into the caller's header with the blanks at both ends cut: "Basic  abc "
// gives "abc", and a scheme alone gives an empty view.
std::string_view credentialsOf(std::string_view authorization) {
  size_t blank = authorization.find(' ');
  if (blank == std::string_view::npos) return {};
  std::string_view rest = authorization.substr(blank);
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == ' ') rest.remove_suffix(1);
  return rest;
}

std::vector<std::string> challengesOf(const AuthPolicy& policy) {
  std::vector<std::string> out;
  if (policy.negotiate) out.push_back("Negotiate");
  if (policy.basic) out.push_back("Basic realm=\"" + policy.realm + "\"");
  return out;
}

// The first match wins, and the pointer refers into policy.users. Users without a principal are
// skipped, so an empty one never matches them.
const User* userOfPrincipal(const AuthPolicy& policy, std::string_view principal) {
  for (const User& user : policy.users)
    if (!user.principal.empty() && user.principal == principal) return &user;
  return nullptr;
}

// A Negotiate token through GSS-API, then its principal among the users.
void acceptNegotiate(const AuthPolicy& policy, const NegotiateAcceptor& negotiate,
                     std::string_view token, AuthOutcome& outcome) {
  NegotiateResult result = negotiate.accept(token);
  if (!result.accepted) {
    outcome.refusal = std::move(result.refusal);
    return;
  }
  // Set before the look-up, so an outcome refused for an unknown user still names the principal.
  outcome.principal = std::move(result.principal);
  const User* user = userOfPrincipal(policy, outcome.principal);
  if (!user) {
    outcome.refusal = "the principal " + outcome.principal + " is no user of the scenario";
    return;
  }
  outcome.user = user->name;
  outcome.accepted = true;
  std::string challenge = "Negotiate";
  if (!result.replyToken.empty()) challenge += " " + result.replyToken;
  outcome.replyHeaders.emplace_back("WWW-Authenticate", std::move(challenge));
  outcome.replyHeaders.emplace_back("Persistent-Auth", "true");
}

}  // namespace

AuthOutcome authenticate(const AuthPolicy& policy, std::string_view authorization,
                         const NegotiateAcceptor* negotiate, std::string_view connectionLogin) {
  AuthOutcome outcome;
  std::string_view scheme = schemeOf(authorization);
  outcome.scheme = std::string(scheme);
  bool basic = equalsIgnoreCase(scheme, "Basic");
  bool negotiateScheme = equalsIgnoreCase(scheme, "Negotiate");
  if (basic) {
    if (auto decoded = base64Decode(credentialsOf(authorization))) {
      size_t colon = decoded->find(':');
      // The name is kept as the client typed it, even if the log-in fails or Basic is off. Without
      // a colon the whole text becomes the name, and the check below rejects it.
      outcome.user = decoded->substr(0, colon);
      if (policy.basic && colon != std::string::npos) {
        // Only the first colon separates: "ann:a:b" is user "ann" with password "a:b". The view
        // points into decoded, which must outlive it.
        std::string_view password = std::string_view(*decoded).substr(colon + 1);
        for (const User& user : policy.users) {
          if (user.hasPassword && equalsIgnoreCase(user.name, outcome.user) &&
              user.password == password) {
            outcome.accepted = true;
            return outcome;
          }
        }
      }
    }
  }
  if (negotiate && policy.negotiate) {
    if (negotiateScheme) {
      acceptNegotiate(policy, *negotiate, credentialsOf(authorization), outcome);
      if (outcome.accepted) return outcome;
    } else if (authorization.empty() && !connectionLogin.empty()) {
      // The earlier login counts only for a request without an Authorization header, and its
      // principal must still belong to a user of the policy.
      if (const User* user = userOfPrincipal(policy, connectionLogin)) {
        outcome.principal = std::string(connectionLogin);
        outcome.user = user->name;
        outcome.accepted = true;
        return outcome;
      }
    }
  }
  // Credentials of a scheme that is switched off weigh as none; offered ones that failed do not.
  bool attempted = (basic && policy.basic) || (negotiateScheme && policy.negotiate);
  // A wrong Basic password is refused even where anonymous access is allowed, while the same
  // header with Basic off gets in as anonymous. Negotiate without an acceptor also counts as
  // attempted when the policy has it on.
  if (!attempted && policy.anonymous) {
    outcome.accepted = true;
    return outcome;
  }
  // The list is empty when the policy has both schemes off.
  outcome.challenges = challengesOf(policy);
  return outcome;
}

std::string redactedAuthorization(std::string_view authorization) {
  std::string_view scheme = schemeOf(authorization);
  if (scheme.size() == authorization.size()) return std::string(scheme);
  return std::string(scheme) + " (credentials withheld)";
}

}  // namespace piwebsim
