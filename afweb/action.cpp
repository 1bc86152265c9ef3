// ExecuteAFAction: the dispatch of the engine's actions, the row readers by kind, and the
// mapping of their statuses onto the answer the engine reads.
#include "afweb/action.h"

#include <cstring>

#include "afweb/bridge.h"
#include "afweb/columns.h"
#include "afweb/connection.h"
#include "afweb/framereaders.h"
#include "afweb/messages.h"
#include "afweb/open.h"
#include "afweb/readers.h"
#include "frame/module.h"
#include "rest/rest.h"

namespace {

using RowReader = uint32_t (*)(AFActionRecord* record, BridgeStatus status);

// The reader of each table kind, by AFTableKind.
constexpr RowReader rowReaders[] = {
    nullptr,                     // 0: no table
    NextElementRow,              // ELEMENT
    NextElementAttributeRow,     // ELEMENT_ATTRIBUTE
    NextTSDataAttributeRow,      // TSDATA_ATTRIBUTE
    NextPIPointValueRow,         // TSDATA_PIPOINT
    NextSummaryRow,              // TSDATA_SUMMARY
    NextEventFrameRow,           // EVENTFRAME
    NextEventFrameAttributeRow,  // EVENTFRAME_ATTRIBUTE
    NextEventFrameTSDataRow,     // EVENTFRAME_TSDATA
};
// The table is indexed by the kind itself, so both ends of the range are pinned: with ELEMENT at 1
// and the last kind at 8 it must hold nine entries, slot 0 included, and any other length stops
// the build.
static_assert(ELEMENT == 1 && EVENTFRAME_TSDATA == 8);
static_assert(sizeof rowReaders / sizeof rowReaders[0] == EVENTFRAME_TSDATA + 1);

// Rewinds a table by closing it and opening it again on the same record, so a reset can fail in
// the ways an open can. The row count and the first four bridge36 entries are zeroed in between,
// before OpenAFTable works on the record.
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
  // Only rc 0 answers 1. Running out of rows also answers 0 but reports nothing, so the empty
  // status is what tells the end of a table from a failure.
  int32_t answer = 0;
  if (rc == 0) {
    answer = 1;
  } else if (rc != restStatusNoMoreItems) {
    // A record without a database handle has no connection; its failure is still reported, just
    // without a journal.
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

uint32_t NextAFTableRow(AFActionRecord* record, BridgeStatus status) {
  const uint32_t kind = record->table;
  // The kind is unsigned, so a negative table value would wrap to a large one and fail the range
  // test. Kind 0 passes the test but has no reader, and both cases end as restStatusNotMade.
  const RowReader reader =
      kind < sizeof rowReaders / sizeof rowReaders[0] ? rowReaders[kind] : nullptr;
  const uint32_t rc = reader ? reader(record, status) : restStatusNotMade;
  if (rc == 0) ++record->rowsDelivered;
  return rc;
}
