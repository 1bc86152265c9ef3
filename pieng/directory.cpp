// The directory of a library: its points listed as members (ydedopn, ydedrd, ydedcls), and
// the member-level requests exists, delete and rename (ydexist, ydedel, ydernm). A point name
// that is no valid member name is listed under a made-up name; while a listing is open, member
// names go through its aliases to the points.
#include <cstring>

#include "frame/hostcall.h"
#include "frame/module.h"
#include "host/services.h"
#include "pieng/engine.h"
#include "pieng/picall.h"
#include "support/session.h"
#include "support/transcode.h"

namespace {

// Turns a bridge request into a host directory listing and sends single-member requests to the
// bridge. ydedopn connects the library if needed, runs the request and links the listing into the
// library's directory list. Each read then fetches one row, converts it to the session encoding
// and records an alias, and ydedcls frees the request, unlinks the listing and deletes its pool.
// The alias chains are the shared state: readMember fills them, and the exists, delete and rename
// requests search them through mapAlias. A listing's memory comes from its own pool, so deleting
// that pool must be the last step.
constexpr char dataMemberType[] = "DATA    ";
constexpr char readRoutine[] = "ydedrd - Directory read";
constexpr size_t memberUnits = 1034;       // a member name in UTF-16
constexpr size_t memberBytesMax = 4096;    // longest member name taken from a request
constexpr uint32_t shortNameMax = shortMemberNameMax;
// This width and classBytes must match the tag, dataType and pointClass arrays of ListingValues,
// because fillValues blank-pads those fields to these widths.
constexpr size_t pointBytes = 1024;        // TAG value width
constexpr size_t classBytes = 32;          // DATATYPE and POINTCLASS value width

// Name and label of one attribute. The table order must match the parts table in fillValues, since
// the host gets descriptions and row values as two separate chains and the value entries carry no
// names.
struct AttributeSpec {
  const char* name;
  const char* label;
};
constexpr AttributeSpec attributeSpecs[3] = {
    {"DATATYPE", "Data Type"}, {"POINTCLASS", "Point Class"}, {"TAG", "Tag"}};

// Stops at max because a text that fills its whole array has no terminator. With max 4, "AB" gives
// 2 and an unterminated "ABCD" gives 4.
size_t boundedLength(const char16_t* text, size_t max) {
  size_t n = 0;
  while (n < max && text[n]) ++n;
  return n;
}

// A member name of a request, terminated.
struct MemberText {
  // The extra byte holds the terminator when a name uses the full 4096 bytes.
  char text[memberBytesMax + 1];
  uint32_t length = 0;
};

// Passing memberBytesMax as the limit to memberNameOf is what keeps the copy and the terminator
// inside out->text.
StatusCode memberTextOf(const MemberRequest* member, MemberText* out) {
  const char* name = nullptr;
  uint32_t length = 0;
  if (StatusCode rc = memberNameOf(member, longMemberNames != 0, memberBytesMax, &name, &length)) return rc;
  std::memcpy(out->text, name, length);
  out->text[length] = 0;
  out->length = length;
  return statusOk;
}

// The library of a member-level request, connected.
StatusCode connectedLibrary(EngineInstance* engine, const LibrefRequest* libref, StatusCode notFound,
                            LibrefConnection** out) {
  LibrefConnection* c = findConnection(engine, libref);
  if (!c) return notFound;
  // A deferred library has no handle yet, so the first member request connects it here. *out is
  // set only on success, so callers may use the handle without checking it again.
  if (!c->bridgeConnection)
    if (StatusCode rc = ConnectPILibref(c)) return rc;
  *out = c;
  return statusOk;
}

// The point a member request names, in UTF-16.
StatusCode pointOf(const LibrefConnection* c, const MemberRequest* member, bool mapped,
                   char16_t (&wide)[memberUnits + 1]) {
  MemberText name;
  if (StatusCode rc = memberTextOf(member, &name)) return rc;
  const char* point = name.text;
  uint32_t length = name.length;
  // With mapping on, a name shown by an open listing is replaced by its point before conversion.
  // For example, TAG_00000001_USE_TAGLIST_OPTION becomes the point recorded under it. Both pointer
  // and length change, and the result then points into the listing's pool, not into name.
  if (mapped)
    if (StatusCode rc = mapAlias(c, &point, &length)) return rc;
  return nativeToWide(point, length, wide, memberUnits);
}

// Builds the three descriptions as one array whose entries are also linked through next, ending in
// null. Nothing is freed on failure: the block and the strings belong to the pool, which ydedopn
// deletes when opening fails.
StatusCode describeAttributes(HostPool* pool, MemberAttribute** out) {
  auto* block = static_cast<MemberAttribute*>(objCall<poolAlloc>(pool, 3 * sizeof(MemberAttribute), poolZeroFill));
  if (!block) return statusOutOfMemory;
  for (int i = 0; i < 3; ++i) {
    const AttributeSpec& spec = attributeSpecs[i];
    block[i].next = i < 2 ? &block[i + 1] : nullptr;
    block[i].name = poolStrDup(pool, spec.name, static_cast<uint32_t>(std::strlen(spec.name)));
    block[i].nameLength = static_cast<uint16_t>(std::strlen(spec.name));
    block[i].text = poolStrDup(pool, spec.label, static_cast<uint32_t>(std::strlen(spec.label)));
    block[i].textLength = static_cast<uint16_t>(std::strlen(spec.label));
    if (!block[i].name || !block[i].text) return statusOutOfMemory;
  }
  *out = block;
  return statusOk;
}

// The filter in UTF-16: in a multibyte session the web bridge takes each byte as one unit.
char16_t* filterText(HostPool* pool, const EngineInstance* engine, const char* filter) {
  // The filter is a terminated string, and its byte count also sizes the widened copy below.
  size_t bytes = std::strlen(filter);
  auto* nls = contextWord<void* const*>(ctxNlsState);
  // Either pointer may be null, and the session then counts as single-byte and takes the ordinary
  // conversion.
  auto* detail = nls ? static_cast<const uint8_t*>(nls[nlsStateDetailWord]) : nullptr;
  bool multibyte = detail && detail[nlsMultibyteOffset];
  if (!(multibyte && engine->webMode)) return nativeToWideDup(pool, filter, bytes);
  // One unit per byte plus one for the terminator, which the zero fill supplies: a filter of 3
  // bytes takes 8 bytes.
  auto* wide = static_cast<char16_t*>(objCall<poolAlloc>(pool, 2 * bytes + 2, poolZeroFill));
  if (wide)
    for (size_t i = 0; i < bytes; ++i) wide[i] = static_cast<unsigned char>(filter[i]);
  // Null here means the pool had no room; openListing reports that as out of memory.
  return wide;
}

// Allocates the listing, fills in the request and executes it. Every early return leaves the pool
// to the caller, so the bridge request must not be live on a failure path. *out is set only once
// the request has run and its columns are usable.
StatusCode openListing(EngineInstance* engine, LibrefConnection* c, HostPool* pool,
                       MemberAttribute** descriptions, OpenTable** out) {
  auto* listing = static_cast<OpenTable*>(objCall<poolAlloc>(pool, sizeof(OpenTable), poolZeroFill));
  if (!listing) return statusOutOfMemory;
  listing->libref = c;
  listing->pool = pool;
  listing->engine = engine;
  listing->traceOn = 1;
  if (descriptions)
    if (StatusCode rc = describeAttributes(pool, descriptions)) return rc;

  bool deleteAll = datasetsProcFlag() != 0;
  PIRequest& request = listing->request;
  request.op = LIST_POINTS;
  request.connection = c->bridgeConnection;
  request.flags = REQ_SHORT_COLUMNS | (deleteAll ? uint32_t{REQ_DELETE_ALL} : 0u) | (c->gmt ? uint32_t{REQ_GMT} : 0u);
  // A null result from filterText must stop the open. Going on without the filter would list every
  // point instead of the chosen ones.
  if (c->datasetsTagFilter && !(request.nameFilter = filterText(pool, engine, c->datasetsTagFilter)))
    return statusOutOfMemory;
  if (deleteAll) hostCall<hostPrintMessage>(engineCatalog, msgDatasetsDeleteAll, 0);

  BridgeCall call(piExecuteListing);
  boundBridgeVector->ExecutePIRequest(&request, call.status());
  // A bridge that fails the request releases its part of it itself.
  if (!call.done()) return call.fail(statusListingRefused);
  // Set only after the bridge accepted the request, because endListingRequest frees the request
  // exactly when this is 1.
  listing->requestLive = 1;
  if (request.columnCount < 3 || !request.columns) {
    // Rows are read from the first three columns; a list without them cannot be shown.
    endListingRequest(listing);
    // The bridge reported success, so no failure has been issued for this case yet and the status
    // is issued here.
    hostCall<hostIssueStatus>(0, piExecuteListing.failure);
    return statusListingRefused;
  }
  *out = listing;
  return statusOk;
}

// One row's texts in the session encoding.
struct RowTexts {
  char point[pointBytes + 1];
  char dataType[classBytes + 1];
  char pointClass[classBytes + 1];
};

// Picks the texts by position: column 0 is the point, 1 the data type, 2 the point class. The
// count check in openListing makes these indexes valid. A text that does not fit its target fails
// the row instead of being cut, since a shortened point name would name another point.
StatusCode convertRow(const PIRequest& request, RowTexts* row) {
  const PIColumnDesc* columns = request.columns;
  struct {
    const PIColumnDesc& column;
    char* target;
    size_t bytes;
  } const parts[] = {{columns[0], row->point, pointBytes},
                     {columns[1], row->dataType, classBytes},
                     {columns[2], row->pointClass, classBytes}};
  for (const auto& part : parts) {
    size_t units = boundedLength(part.column.text, columnTextUnits);
    if (StatusCode rc = wideToNative(part.column.text, units, part.target, part.bytes)) return rc;
  }
  return statusOk;
}

// The length test comes first because it bounds the copy into candidate.name and, in readMember,
// the name handed to the host. With long names allowed, length is the only condition; otherwise
// the host judges the characters.
bool validMemberName(const char* name, uint32_t length) {
  if (length == 0 || length > shortNameMax) return false;
  if (longMemberNames) return true;
  MemberName candidate{};
  candidate.length = static_cast<uint16_t>(length);
  std::memcpy(candidate.name, name, length);
  HostNameCheck check{};
  std::memcpy(check.code, nameCheckMemberCode, 8);
  check.name = &candidate;
  return hostCall<hostCheckName>(&check) == statusOk;
}

StatusCode addAlias(OpenTable* listing, const char* member, uint32_t memberLength,
                    const char* point, uint32_t pointLength) {
  // One block holds the record, the member name and the point name, each name with a terminator
  // from the zero fill. For a 31-byte member and a 5-byte point that is 38 bytes after the record,
  // with the point name starting at offset 32.
  size_t size = sizeof(MemberAlias) + memberLength + 1 + pointLength + 1;
  auto* alias = static_cast<MemberAlias*>(objCall<poolAlloc>(listing->pool, size, poolZeroFill));
  if (!alias) return statusOutOfMemory;
  char* texts = reinterpret_cast<char*>(alias + 1);
  alias->memberName = texts;
  std::memcpy(alias->memberName, member, memberLength);
  alias->memberLength = memberLength;
  alias->pointName = texts + memberLength + 1;
  std::memcpy(alias->pointName, point, pointLength);
  alias->pointLength = pointLength;
  // Appending at the tail keeps listing order, so mapAlias, which searches from the head, finds
  // the earliest row if a name occurs twice in one listing.
  if (listing->aliasTail)
    listing->aliasTail->next = alias;
  else
    listing->aliasHead = alias;
  listing->aliasTail = alias;
  return statusOk;
}

StatusCode fillValues(OpenTable* listing, const RowTexts& row, MemberAttribute** out) {
  // Allocated at the first row whose values the host asks for, so a caller that wants only names
  // costs no value block.
  if (!listing->values) {
    listing->values = static_cast<ListingValues*>(objCall<poolAlloc>(listing->pool, sizeof(ListingValues), poolZeroFill));
    if (!listing->values) return statusOutOfMemory;
  }
  ListingValues& v = *listing->values;
  // Reorders the row: the bridge gives the point first, while the host's attributes have it last,
  // as in attributeSpecs.
  struct {
    const char* text;
    char* field;
    size_t width;
  } const parts[] = {{row.dataType, v.dataType, classBytes},
                     {row.pointClass, v.pointClass, classBytes},
                     {row.point, v.tag, pointBytes}};
  for (int i = 0; i < 3; ++i) {
    auto length = static_cast<int32_t>(std::strlen(parts[i].text));
    copyBlankPadded(parts[i].text, length, parts[i].field, static_cast<int32_t>(parts[i].width));
    v.attributes[i] = MemberAttribute{};
    v.attributes[i].next = i < 2 ? &v.attributes[i + 1] : nullptr;
    // The length is that of the text before padding, while the field is blank-filled to its full
    // width. A data type of 7 bytes has length 7 in a 32-byte field.
    v.attributes[i].textLength = static_cast<uint16_t>(length);
    v.attributes[i].text = parts[i].field;
  }
  *out = v.attributes;
  return statusOk;
}

// One member of the listing. writeName hands the name out in the form of the slot.
template <class WriteName>
StatusCode readMember(OpenTable* listing, char* memberType, MemberAttribute** values,
                      WriteName writeName) {
  traceRowEnter(++listing->rowTraceCount, readRoutine);
  // A listing whose library went away, or that has reached its end, has no more rows.
  if (!listing->requestLive || listing->atEnd) return statusEndOfFile;

  BridgeCall call(piReadRow);
  int32_t result = boundBridgeVector->ReadFromPIRequest(&listing->request, call.status());
  uint32_t count = ++listing->readTraceCount;
  // Zero means the end only if the status is empty too. Zero with a status falls through to the
  // failure below. Once atEnd is set, later reads return without calling the bridge.
  if (result == 0 && call.statusEmpty()) {
    call.trace("EOF", count);
    listing->atEnd = 1;
    return statusEndOfFile;
  }
  // A negative answer is no row: the bridge failed, whether or not it said why.
  if (!call.done(result > 0, count))
    return call.fail(statusListingReadFailed);

  RowTexts row;
  if (StatusCode rc = convertRow(listing->request, &row)) return rc;
  auto pointLength = static_cast<uint32_t>(std::strlen(row.point));
  char made[shortNameMax + 1];
  const char* member = row.point;
  uint32_t memberLength = pointLength;
  // Too long, empty or refused names get a made-up one. The number comes from aliasCount, which
  // counts only made-up names, so the first is TAG_00000001_USE_TAGLIST_OPTION however many valid
  // rows came before.
  if (!validMemberName(row.point, pointLength)) {
    ++listing->aliasCount;
    int32_t n = hostCall<hostFormatString>(made, static_cast<int32_t>(sizeof made),
                                           "TAG_%08d_USE_TAGLIST_OPTION", static_cast<int32_t>(listing->aliasCount));
    // The length is forced into 0 to shortNameMax, so the loop and the later copies stay inside
    // made whatever the formatter returns.
    if (n < 0) n = 0;
    if (n > static_cast<int32_t>(shortNameMax)) n = shortNameMax;
    // A number padded with blanks becomes zero-padded, since the name is meant to contain none.
    for (int32_t i = 0; i < n; ++i)
      if (made[i] == ' ') made[i] = '0';
    member = made;
    memberLength = static_cast<uint32_t>(n);
  }
  // Valid names are recorded as well. Once a listing has any alias, mapAlias refuses names it
  // cannot find, so leaving these out would make ordinary members unreachable.
  if (StatusCode rc = addAlias(listing, member, memberLength, row.point, pointLength)) return rc;
  writeName(member, memberLength);
  std::memcpy(memberType, dataMemberType, 8);
  if (values)
    if (StatusCode rc = fillValues(listing, row, values)) return rc;
  return statusOk;
}

}  // namespace

// Directory requests and opens map member names the same way.
StatusCode mapAlias(const LibrefConnection* c, const char** name, uint32_t* length) {
  // Tells whether some open listing has shown a row. If none has, an unmatched name passes
  // unchanged; otherwise it is refused. The search covers all open listings of the library, newest
  // first, and compares bytes exactly, including case.
  bool listed = false;
  for (const OpenTable* listing = asOpen(c->directory); listing; listing = asOpen(listing->nextListing)) {
    listed = listed || listing->aliasHead;
    for (const MemberAlias* a = listing->aliasHead; a; a = a->next)
      if (a->memberLength == *length && std::memcmp(a->memberName, *name, *length) == 0) {
        *name = a->pointName;
        *length = a->pointLength;
        return statusOk;
      }
  }
  if (!listed) return statusOk;
  // The host reads the argument up to its terminator.
  char shown[memberBytesMax + 1];
  // A longer name is cut for the message only; the caller's name and length stay as they were.
  size_t n = *length < memberBytesMax ? *length : memberBytesMax;
  std::memcpy(shown, *name, n);
  shown[n] = 0;
  setMessageArgs({textArg(shown, n)});
  return statusMemberNotListed;
}

// Can be called repeatedly: the flag is cleared before the bridge call, so the request is freed
// once. Afterwards readMember reports the end of the listing instead of touching the freed
// request. Nothing is returned, so closing continues even if the bridge reports a failure.
void endListingRequest(OpenTable* listing) {
  if (!listing->requestLive) return;
  listing->requestLive = 0;
  BridgeCall call(piFreeRequest);
  boundBridgeVector->FreePIRequest(&listing->request, call.status());
  call.trace("OK");
  if (!call.statusEmpty()) call.fail(statusOk);
  listing->request = PIRequest{};
}

uint32_t ydedopn(void* instance, DirectoryRequest* request) {
  traceEnter("ydedopn");
  // Cleared before the first check, so a refused open leaves the caller with null rather than an
  // old pointer.
  if (request->descriptions) *request->descriptions = nullptr;
  if (isCurrentProc("COPY    ")) return statusListingUnderCopy;
  auto* engine = static_cast<EngineInstance*>(instance);
  LibrefConnection* c = findConnection(engine, request->libref);
  if (!c) return statusNotEngineLibrary;
  if (!boundBridgeVector) return statusNoBridge;
  if (!c->bridgeConnection)
    if (StatusCode rc = ConnectPILibref(c)) return rc;

  // This pool owns the listing, its descriptions, filter, aliases and row values, so one delete
  // releases them all.
  HostPool* pool = hostCall<hostPoolCreate>(0, 1024, 0x8002u);
  if (!pool) {
    hostCall<hostIssueStatus>(0, statusNoPool);
    return statusOutOfMemory;
  }
  MemberAttribute* descriptions = nullptr;
  OpenTable* listing = nullptr;
  StatusCode rc = openListing(engine, c, pool, request->descriptions ? &descriptions : nullptr, &listing);
  if (rc != statusOk) {
    // No bridge request is live at this point: openListing either never got one or has already
    // ended it.
    hostCall<hostPoolDelete>(pool);
    return rc;
  }
  // Each listing keeps its own link; a second one does not hide the first.
  listing->nextListing = c->directory;
  // Linked only after a successful open, so mapAlias and the release of the library never meet a
  // half-built listing.
  c->directory = listing;
  if (request->descriptions) *request->descriptions = descriptions;
  *request->listing = listing;
  return statusListingOpened;
}

uint32_t ydedrd(void* handle, MemberName* name, char* memberType, MemberAttribute** values) {
  return readMember(static_cast<OpenTable*>(handle), memberType, values,
                    [name](const char* member, uint32_t length) {
                      // Fits 16 bits, because readMember hands over at most shortNameMax bytes.
                      // The name goes out by length, without a terminator.
                      name->length = static_cast<uint16_t>(length);
                      std::memcpy(name->name, member, length);
                    });
}

// Same read as ydedrd, but the caller supplies the name's buffer.
uint32_t ydedrd2(void* handle, MemberNameRef* name, char* memberType, MemberAttribute** values) {
  return readMember(static_cast<OpenTable*>(handle), memberType, values,
                    [name](const char* member, uint32_t length) {
                      name->length = static_cast<uint16_t>(length);
                      // Without a buffer only the length is returned, yet the row is used up: the
                      // next call reads the next one.
                      if (name->bytes) std::memcpy(name->bytes, member, length);
                    });
}

uint32_t ydedcls(void* handle) {
  traceEnter("ydedcls");
  auto* listing = static_cast<OpenTable*>(handle);
  if (!listing) return statusOk;
  // Must come before the pool is deleted, because the request itself lives in the listing.
  endListingRequest(listing);
  // A listing whose library was released has no libref and hangs on the engine's detached list
  // instead. It must be unlinked before its pool goes, or a later walk of the list would read
  // freed memory.
  if (listing->libref)
    unlinkOpen(&listing->libref->directory, listing, &OpenTableBase::nextListing);
  else
    unlinkOpen(&listing->engine->detachedListings, listing, &OpenTableBase::nextListing);
  hostCall<hostPoolDelete>(listing->pool);
  return statusOk;
}

uint32_t ydexist(void* instance, MemberRequest* member) {
  traceEnter("ydexist");
  // Points appear only as DATA members, so another type is answered without connecting the
  // library.
  if (hostCall<hostCompareNoCase>(member->memberType, dataMemberType, 8) != 0) return statusMemberNotFound;
  LibrefConnection* c = nullptr;
  // Relies on a member request beginning with the fields of a library request; the delete and
  // rename routines use the same view.
  auto* libref = reinterpret_cast<const LibrefRequest*>(member);
  if (StatusCode rc = connectedLibrary(static_cast<EngineInstance*>(instance), libref, statusNotEngineLibrary, &c))
    return rc;
  char16_t point[memberUnits + 1];
  if (StatusCode rc = pointOf(c, member, true, point)) return rc;
  BridgeCall call(piTagExists);
  int32_t result = boundBridgeVector->TagExists(c->bridgeConnection, point);
  call.trace(result > 0 ? "OK" : result < 0 ? "EOF" : "FAILED");
  return result == 0 ? statusMemberNotFound : statusOk;
}

uint32_t ydedel(void* instance, MemberDeleteRequest* request) {
  traceEnter("ydedel");
  MemberRequest* member = request->member;
  LibrefConnection* c = nullptr;
  auto* libref = reinterpret_cast<const LibrefRequest*>(member);
  if (StatusCode rc = connectedLibrary(static_cast<EngineInstance*>(instance), libref, statusNoConnection, &c))
    return rc;
  char16_t point[memberUnits + 1];
  // Mapping matters most here: with a listing open, a name it did not show stops the delete before
  // the bridge is called.
  if (StatusCode rc = pointOf(c, member, true, point)) return rc;
  BridgeCall call(piDeleteTag);
  boundBridgeVector->DeleteTag(c->bridgeConnection, point, call.status());
  if (!call.done()) return call.fail(statusDeleteRefused);
  return statusOk;
}

uint32_t ydernm(void* instance, MemberRenameRequest* request) {
  traceEnter("ydernm");
  MemberRequest* member = request->member;
  LibrefConnection* c = nullptr;
  auto* libref = reinterpret_cast<const LibrefRequest*>(member);
  if (StatusCode rc = connectedLibrary(static_cast<EngineInstance*>(instance), libref, statusNoConnection, &c))
    return rc;
  char16_t oldPoint[memberUnits + 1], newPoint[memberUnits + 1];
  // Both names are converted before the bridge is called, so a bad new name leaves the point
  // untouched.
  if (StatusCode rc = pointOf(c, member, true, oldPoint)) return rc;
  // The new name is what the user wants the point to be called: never mapped.
  if (StatusCode rc = pointOf(c, request->newName, false, newPoint)) return rc;
  BridgeCall call(piRenameTag);
  boundBridgeVector->RenameTag(c->bridgeConnection, oldPoint, newPoint, call.status());
  if (!call.done()) return call.fail(statusRenameRefused);
  return statusOk;
}
