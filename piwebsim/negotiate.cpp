// Negotiate (SPNEGO) tokens accepted through GSS-API with the keys of a keytab.
#include "piwebsim/negotiate.h"

#include <optional>

#include "piwebsim/text.h"

#if PIWEBSIM_GSSAPI
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#endif

namespace piwebsim {

#if PIWEBSIM_GSSAPI
namespace {

// GSS-API's words for a status: the routine's code, then the mechanism's.
std::string statusText(OM_uint32 major, OM_uint32 minor) {
  std::string text;
  // One status may carry several messages. gss_display_status hands them out one per call and
  // keeps its place in `context`, which is zero again after the last. A code it cannot show ends
  // the loop with whatever text was gathered so far.
  auto append = [&](OM_uint32 code, int type) {
    OM_uint32 context = 0;
    do {
      OM_uint32 ignored = 0;
      gss_buffer_desc message{0, nullptr};
      if (GSS_ERROR(gss_display_status(&ignored, code, type, GSS_C_NO_OID, &context, &message)))
        break;
      if (!text.empty()) text += "; ";
      text.append(static_cast<const char*>(message.value), message.length);
      // The library allocated the message, so it is given back once its bytes are copied, before
      // the next round makes a new one.
      gss_release_buffer(&ignored, &message);
    } while (context != 0);
  };
  append(major, GSS_C_GSS_CODE);
  if (minor != 0) append(minor, GSS_C_MECH_CODE);
  return text;
}

// What one accept made, released on every way out.
struct AcceptState {
  // Each field starts at GSS-API's "none" value and the destructor tests for it, so a return at
  // any stage frees just what the accept call had filled in by then.
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_name_t client = GSS_C_NO_NAME;
  gss_buffer_desc output{0, nullptr};
  ~AcceptState() {
    OM_uint32 ignored = 0;
    if (context != GSS_C_NO_CONTEXT) gss_delete_sec_context(&ignored, &context, GSS_C_NO_BUFFER);
    if (client != GSS_C_NO_NAME) gss_release_name(&ignored, &client);
    if (output.value) gss_release_buffer(&ignored, &output);
  }
};

}  // namespace

struct NegotiateAcceptor::Credential {
  gss_cred_id_t id = GSS_C_NO_CREDENTIAL;
  // Also runs when open() fails, where the id may still be GSS_C_NO_CREDENTIAL and there is
  // nothing to release.
  ~Credential() {
    OM_uint32 ignored = 0;
    if (id != GSS_C_NO_CREDENTIAL) gss_release_cred(&ignored, &id);
  }
};

bool NegotiateAcceptor::builtIn() { return true; }

std::unique_ptr<NegotiateAcceptor> NegotiateAcceptor::open(const std::string& keytab,
                                                           std::string* error) {
  auto credential = std::make_unique<Credential>();
  // The element only borrows keytab's characters; they have to stay valid until
  // gss_acquire_cred_from returns.
  gss_key_value_element_desc element{"keytab", keytab.c_str()};
  gss_key_value_set_desc store{1, &element};
  OM_uint32 minor = 0;
  // No name: any service principal of the keytab may be the one a client asks for.
  OM_uint32 major = gss_acquire_cred_from(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE,
                                          GSS_C_NO_OID_SET, GSS_C_ACCEPT, &store,
                                          &credential->id, nullptr, nullptr);
  if (GSS_ERROR(major)) {
    if (error) *error = "cannot accept Kerberos with keytab " + keytab + ": " + statusText(major, minor);
    return nullptr;
  }
  return std::make_unique<NegotiateAcceptor>(std::move(credential));
}

NegotiateResult NegotiateAcceptor::accept(std::string_view token) const {
  NegotiateResult result;
  std::optional<std::string> raw = base64Decode(token);
  if (!raw || raw->empty()) {
    result.refusal = "the token is no base64 text";
    return result;
  }
  // Points into `raw` without copying, so `raw` must outlive the accept call.
  gss_buffer_desc input{raw->size(), raw->data()};
  // The context is local to this call: concurrent calls share only the credential, and no
  // half-finished exchange survives the return.
  AcceptState state;
  OM_uint32 minor = 0;
  OM_uint32 major = gss_accept_sec_context(&minor, &state.context, credential_->id, &input,
                                           GSS_C_NO_CHANNEL_BINDINGS, &state.client, nullptr,
                                           &state.output, nullptr, nullptr, nullptr);
  // Tested before the general failure below because this status is no error to GSS-API: statusText
  // would describe it without saying why it is refused here.
  if (major == GSS_S_CONTINUE_NEEDED) {
    result.refusal = "the token asks for a second round trip, which this server does not keep";
    return result;
  }
  // Compared with GSS_S_COMPLETE rather than through GSS_ERROR, so a status that carries only
  // supplementary bits, such as a duplicate token, is refused too.
  if (major != GSS_S_COMPLETE) {
    result.refusal = statusText(major, minor);
    return result;
  }
  gss_buffer_desc name{0, nullptr};
  major = gss_display_name(&minor, state.client, &name, nullptr);
  if (GSS_ERROR(major)) {
    result.refusal = "the client's name cannot be shown: " + statusText(major, minor);
    return result;
  }
  // The buffer is taken by its length, not as a C string. It is not part of AcceptState, hence the
  // release by hand right after the copy.
  result.principal.assign(static_cast<const char*>(name.value), name.length);
  gss_release_buffer(&minor, &name);
  result.replyToken = base64Encode(
      std::string_view(static_cast<const char*>(state.output.value), state.output.length));
  // Set last, so every earlier return leaves `accepted` at its default of false.
  result.accepted = true;
  return result;
}

#else  // built without GSS-API

// Empty but complete: unique_ptr needs the whole type to delete it in the destructor below.
struct NegotiateAcceptor::Credential {};

bool NegotiateAcceptor::builtIn() { return false; }

std::unique_ptr<NegotiateAcceptor> NegotiateAcceptor::open(const std::string& keytab,
                                                           std::string* error) {
  if (error)
    *error = "cannot accept Kerberos with keytab " + keytab +
             ": this simulator was built without GSS-API (libkrb5-dev)";
  return nullptr;
}

// The default result counts as not accepted. open() yields no acceptor in this build, so callers
// that go through it do not get here.
NegotiateResult NegotiateAcceptor::accept(std::string_view) const { return {}; }

#endif

NegotiateAcceptor::NegotiateAcceptor(std::unique_ptr<Credential> credential)
    : credential_(std::move(credential)) {}

// Defined here rather than in the header, where Credential is only declared and could not be
// deleted.
NegotiateAcceptor::~NegotiateAcceptor() = default;

}  // namespace piwebsim
