// The web bridge only reads: the write operations are refused, and DeleteTag, RenameTag and
// TagExists run a local request whose ownership check ends in a refusal or an explanation.
#include "piweb/messages.h"
#include "piweb/request.h"
#include "rest/call.h"
#include "rest/rest.h"

void WriteToPIRequest(PIRequest*, BridgeStatus status) {
  clearText(status);
  writeRefusal(status, u"writing");
}

void SetTagDescriptor(PIRequest*, const char16_t*, BridgeStatus status) {
  clearText(status);
  writeRefusal(status, u"changing a tag descriptor");
}

double PITimeToZOVTime(const char16_t*, BridgeStatus status) {
  clearText(status);
  writeRefusal(status, u"PITimeToZOVTime");
  return hostMissingValue();
}

int32_t ZOVTimeToPITime(double, char16_t*, int32_t, BridgeStatus status) {
  clearText(status);
  writeRefusal(status, u"ZOVTimeToPITime");
  return 0;
}

namespace {

// A request of the caller's own for one point operation, run and released at once. The
// second release only zeroes it; the status keeps what the operation wrote.
void runPointOperation(PIConnectionHandle connection, uint32_t op, const char16_t* tag,
                       const char16_t* newTag, BridgeStatus status) {
  PIRequest request{};
  request.connection = connection;
  request.op = op;
  request.tagName = const_cast<char16_t*>(tag);
  request.newTagName = newTag;
  ExecutePIRequest(&request, status);
  FreePIRequest(&request, statusHolds(status) ? nullptr : status);
}

}  // namespace

void DeleteTag(PIConnectionHandle connection, const char16_t* tag, BridgeStatus status) {
  runPointOperation(connection, DELETE_TAG, tag, nullptr, status);
}

void RenameTag(PIConnectionHandle connection, const char16_t* oldTag, const char16_t* newTag,
               BridgeStatus status) {
  clearText(status);
  runPointOperation(connection, RENAME_TAG, oldTag, newTag, status);
}

int32_t TagExists(PIConnectionHandle connection, const char16_t* tag) {
  char16_t message[4104];
  message[0] = 0;
  runPointOperation(connection, TAG_EXISTS, tag, nullptr, message);
  return message[0] == 0 ? 1 : 0;
}
