// Negotiate (SPNEGO) tokens of clients accepted through GSS-API with the service keys of a
// keytab, one token a request: the exchange a Kerberos client completes in one round trip.
//
//   std::string error;
//   auto acceptor = NegotiateAcceptor::open("/tmp/realm/http.keytab", &error);
//   NegotiateResult r = acceptor->accept(base64Token);  // r.principal: "alice@REALM"
//
// Built only when the GSS-API headers were found (PIWEBSIM_GSSAPI); otherwise open() says so.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace piwebsim {

struct NegotiateResult {
  bool accepted = false;   // the token completed the exchange
  std::string principal;   // the client's principal as GSS-API shows it, when accepted
  std::string replyToken;  // base64 of the final token for WWW-Authenticate; may be empty
  std::string refusal;     // why a token was refused: GSS-API's own words
};

class NegotiateAcceptor {
 public:
  // The acceptor of every service principal in the keytab; nothing, with *error, when the
  // keytab cannot be used or GSS-API is not built in.
  static std::unique_ptr<NegotiateAcceptor> open(const std::string& keytab, std::string* error);
  static bool builtIn();  // this build has GSS-API
  struct Credential;  // GSS-API's acceptor credential
  explicit NegotiateAcceptor(std::unique_ptr<Credential> credential);  // through open()
  ~NegotiateAcceptor();
  NegotiateAcceptor(const NegotiateAcceptor&) = delete;
  NegotiateAcceptor& operator=(const NegotiateAcceptor&) = delete;

  // One token as the Authorization header carries it (base64); safe from several threads.
  NegotiateResult accept(std::string_view token) const;

 private:
  std::unique_ptr<Credential> credential_;
};

}  // namespace piwebsim
