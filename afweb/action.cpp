// ExecuteAFAction: the dispatch of the engine's actions, the mapping of their statuses onto the
// answer the engine reads, and the release of a table's state.
#include "afweb/action.h"

#include <cstring>

#include "afweb/columns.h"
#include "afweb/readers.h"
#include "afweb/streamquery.h"
#include "frame/hostcall.h"
#include "frame/module.h"
#include "rest/call.h"
#include "rest/json.h"
#include "rest/rest.h"
#include "rest/web.h"

namespace {

uint32_t resetTable(AFActionRecord* r, BridgeStatus status) {
  CloseAFTable(r);
  r->rowsDelivered = 0;
  std::memset(r->bridge36, 0, 4 * sizeof r->bridge36[0]);
  return OpenAFTable(r, status);
}

}  // namespace

int32_t ExecuteAFAction(AFActionRecord* record, BridgeStatus status) {
  clearText(status);
  bridgeTrace("ExecuteAFAction: Enter, action=%d, table=%d", record->action, record->table);
  uint32_t rc = 0;
  switch (record->action) {
    case OPEN_TABLE: rc = OpenAFTable(record, status); break;
    case CLOSE_TABLE: CloseAFTable(record); break;
    case GET_NVARS: rc = countTableColumns(record); break;
    case GET_VARS: describeTableColumns(record); break;
    case RESET_TABLE: rc = resetTable(record, status); break;
    case GET_NEXT_ROW: rc = NextAFTableRow(record, status); break;
    default: rc = restStatusNotMade; break;
  }
  int32_t answer = 0;
  if (rc == 0) {
    answer = 1;
  } else if (rc != restStatusNoMoreItems) {
    AFCONNECTION* c = actionConnection(record);
    reportAFFailure(rc, c ? c->journal : nullptr, status, textUnspecifiedActionError);
  }
  bridgeTrace("ExecuteAFAction: Exit, status=0x%x", rc);
  return answer;
}

void FreeAFAction(AFActionRecord* record, BridgeStatus status) {
  clearText(status);
  bridgeTrace("FreeAFAction: Enter");
  std::memset(record, 0, sizeof *record);
  bridgeTrace("FreeAFAction: Exit, status=0x0");
}

void CloseAFTable(AFActionRecord* record) {
  AFActionState* s = actionState(record);
  AFCONNECTION* c = actionConnection(record);
  if (s->elementList) {
    if (s->elementList->pool) objCall<kernelPoolDestroy>(s->elementList->pool);
    heapFree(c, s->elementList);
  }
  releasePIPointList(c, &s->piPointList);
  ReleaseWebJsonEnumerator(c, &s->attributeEnumerator);
  ReleaseWebJsonEnumerator(c, &s->summaryEnumerator);
  releaseStreamEnumerator(c, s);
  releaseStreamRecords(c, &s->streamRecords);
  releaseRecordedWalk(c, &s->recordedWalk);
  ReleaseWebJsonEnumerator(c, &s->eventFrameEnumerator);
  s->elementList = nullptr;
  s->currentElement = nullptr;
  s->currentAttribute = s->currentSummary = nullptr;
  s->currentValue = nullptr;
  s->attributeMembers = AFAttributeMembers{};
  s->currentEventFrame = s->pathEventFrame = nullptr;
  s->currentPoint = nullptr;
}
