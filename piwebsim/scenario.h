// What one run of the PI Web API simulator serves: authentication policy, CSRF rule, clock, data
// servers, asset servers and injected faults, read from a JSON scenario file.
//
// Scenario file (JSON with // comments allowed; every member optional; unknown members are
// errors, so that typos do not pass silently):
//
//   {
//     "auth": {
//       "methods": ["Anonymous", "Basic", "Negotiate"],  // any subset, names ignore case;
//                                                       // default ["Anonymous"]
//       "realm": "piwebsim",                            // realm of the Basic challenge
//       "users": [{"name": "PIDOM\\piuser", "password": "secret"},
//                 {"name": "PIDOM\\alice", "principal": "alice@ZOV.TEST"}],  // Kerberos
//       "keytab": "/path/http.keytab"   // service keys for Negotiate; --keytab overrides it
//     },
//     "csrf": {"required": true, "status": 400},   // X-Requested-With on POST/PUT/PATCH/DELETE
//     "compression": {"enabled": true, "minBytes": 0},  // compressed replies; default off
//     "now": "2024-03-01T12:00:00Z",               // the server's clock; --now overrides it
//     "serverTimeZone": "America/Chicago",         // UTC or an IANA name; default UTC
//     "dataServers": [
//       {"name": "PISRV01",                        // required
//        "id": "...", "webId": "...", "path": "...", // default: derived from the name
//        "isConnected": true, "serverVersion": "3.4.440.477",
//        "digitalSets": {"PumpStates": ["Stopped", "Running"]},  // codes 0, 1, ... in order
//        "points": [point, ...]}                   // see Points below
//     ],
//     "assetServers": [assetServer, ...],          // see Asset servers below
//     "links": {"origin": "https://proxy:8443",    // asset replies' Links under this origin
//               "omit": ["Last", "AttributeCategories"],  // Links keys they leave out
//               "nextBelow": 1000},                // no Next to a page from this item on:
//                                                  // the paging stops early, Last as before
//     "omitHasChildren": true,                     // elements and frames without HasChildren
//     "maxRequestContentLength": 4194304,          // bytes a request body may hold (the
//                                                  // default); a longer one is answered 413
//     "faults": [
//       {"method": "GET",                          // default: any method
//        "path": "/piwebapi/dataservers/{webId}/points",  // {x} is one segment, a final * the
//                                                  // rest; default with point or summaryType: any
//        "query": {"startIndex": "3000"},          // pairs that must all be present (decoded)
//        "point": "Tank1.Level",                   // only requests about this point (below)
//        "object": "\\\\AFSRV01\\Plant\\Area1",       // only requests naming this asset object
//        "summaryType": "Average",                 // only summary items of this type (below)
//        "inBatch": true,                          // batch sub-requests too; default false
//        "after": 0,                               // matching requests let through first
//        "times": 1,                               // how often it fires; default: every time
//        "kind": "error",                          // see below
//        "status": 502,                            // default 500; chunked: the route's own;
//                                                  // drop: none
//        "errors": ["text", null], "message": "text",  // kind error; or "json": any value
//        "text": "<html>...</html>",               // kind text
//        "bytes": 1048576,                         // kind chunked: padded to this size
//        "delayMs": 2000}                          // kind slow: wait before the reply
//     ]
//   }
//
// Authentication. A request without an Authorization header passes when Anonymous is on and
// gets 401 otherwise. Basic credentials pass when a user matches (name ignoring case, password
// exactly) and get 401 otherwise. A scheme that is not enabled counts as no credentials. Each
// 401 carries one WWW-Authenticate challenge per enabled method and an empty body.
// Negotiate without a keytab is always answered 401. With one, a token passes when GSS-API
// accepts it in one round trip with a key of the keytab and its client principal is a user's
// "principal" (exactly); the 200 carries "WWW-Authenticate: Negotiate <final token>" when
// there is one. A refused token gets the 401 above, and its reason goes to standard error. A
// user with a principal and no password is for Kerberos only. As on a Windows server, one
// accepted token authenticates the rest of its connection: later requests on it without an
// Authorization header pass as that user (the 200 says "Persistent-Auth: true").
//
// CSRF. With "required", POST, PUT, PATCH and DELETE without a non-empty X-Requested-With
// header get "status" (default 400) and an {"Errors": [...]} body.
//
// Compression. With "enabled", a reply body (a route's, an error's or a fault's alike) of at
// least "minBytes" (default 0; an empty body never) goes out compressed when the request's Accept-Encoding allows it: gzip when gzip is
// listed, else deflate (the zlib format) when that is, a q of 0 refusing a coding; otherwise
// plain. Off (the default), no reply is compressed, whatever the client accepts. Fault kinds
// chunked, truncated and slow compress the route's reply the same way: chunked pads the JSON
// before compressing and sends the compressed bytes in chunks, truncated announces the
// compressed length and cuts the compressed bytes after half. Which codings the real server
// offers, its preference between them and its size threshold are our choice here.
//
// Faults are checked before authentication, in file order; each one counts the requests that
// match it, and the first one that is due fires. Kinds:
//   error        "status" with a JSON body: {"Errors": errors} and/or {"Message": message}, or
//                "json" sent as it is; {"Errors": ["Simulated failure."]} when none is given
//   empty        "status" with no body
//   text         "status" with a non-JSON text/html body ("text")
//   invalidUtf8  "status" with a JSON error body whose text holds bytes that are not UTF-8
//   chunked      the normal reply, sent with chunked transfer encoding and padded with blanks
//                after the JSON to "bytes" (default 1 MiB)
//   drop         the connection is closed without a reply
//   truncated    the normal reply with its full Content-Length, cut after half its body and
//                the connection closed
//   slow         the normal reply, sent after "delayMs" (default 2000, at most 60000)
//   trickle      the normal reply, "bytes" (default 1) at a time with "delayMs" (default 500)
//                before each further piece; with "pieces", the rest goes whole as the last
//   selfNext     the normal reply with its Links.Next set to the request's own URL, so that a
//                reader that follows Next reads the same page again
//   endlessNext  a paged list's normal reply (Links with First) with its Links.Next the next
//                page's URL (startIndex one maxCount on) even past the last page: firing every
//                time, the pages never end
//   longNext     the normal reply with its Links.Next the request's URL padded past 2,100 bytes
//   numberNext   the normal reply with its Links.Next the number 7
//   emptyNextPage a paged list's normal reply with its Items emptied and its Links.Next the
//                request's URL with "again=1" added, where the items then come
//   itemsNotList the normal reply with its Items the text "not a list"
//   bareValues   the normal reply of a value list with each of its Items a member-less 1, "x"
//                or null in turn
//   badTimestamp the normal reply with every value's Timestamp "not-a-time"
// Kinds from selfNext on change only replies that have what they change (Links, Items).
// Batch sub-requests, and each run of a RequestTemplate, meet only the faults with "inBatch"
// (which hit requests outside batches as well). Such a fault answers the sub-request in the
// route's place, its status as the Status and its body as the Content ({"Errors": [...]} for
// kind error), and the batch stays 207; it takes kinds error, empty, text and invalidUtf8 only.
// "point" names a point (ignoring case); the fault then hits only requests about that point,
// by web id or by path: /points/{webId} and what lies below it, /points?path=, and
// /streams/{webId}/..., whose whole reply it replaces. In points/multiple (kind error only) it
// fails that point's items instead, each counting as a request: the item carries
// "Exception": {"Errors": errors} in place of its Object, and the reply is 207.
// "summaryType" (a name as the summaryType key takes it; All stands for every type; kind error
// only) fails the summary items of that type, of "point" when one is given: the item's Value
// is a bad "Calc Failed" value and the item carries "WebException": {"Errors": errors,
// "StatusCode": status}; each summary request counts once per type. A summary type that a
// non-numeric point does not have reads the same way with StatusCode 409. Items take "errors"
// (else "message", else "Simulated failure.") as their Errors; "json" is for whole replies.
// Our choices: the peer documents WebException on a summary item and Exception on an item of
// points/multiple, not the Value or the status beside them.
//
// "object" names an asset object (or a point, \\PISRV01\Tank1.Level) by its path, ignoring
// case; the fault then hits only requests that name it by web id (the route's {webId}, a webId
// key) or by ?path=, what lies below it included (elements/{webId}/attributes names the
// element). A 502 for an asset server that cannot be reached is such a fault.
//
// Data servers with "isConnected": false answer every request about them, and every path that
// names them, 502 {"Errors": ["Cannot connect to the PI Data Archive 'NAME'."]}; in
// points/multiple the item carries that as its Exception, in a batch the sub-request its Status
// and Content; the data server itself is still listed, IsConnected false.
//
// Points. Each entry of a data server's "points" is one point (or, with "count", a series):
//   {"name": "Tank1.Level",                      // required; names ignore case, unique
//    "count": 3,                                 // a series: the run of # in the name becomes
//                                                // 1, 2, ... zero-padded ("BULK.###" -> BULK.001)
//    "id": 7,                                    // point id; default: the next free one
//    "pointType": "Float32",                     // Float16/32/64, Int16/32, Digital, String,
//                                                // Timestamp, Blob; default Float32
//    "pointClass": "classic",                    // base, classic or Totalizer (ignoring case)
//    "descriptor": "...", "engineeringUnits": "m",
//    "zero": 0, "span": 100, "step": false, "future": false, "displayDigits": -5,
//    "digitalSet": "PumpStates",                 // Digital points: a set of this data server
//    "attributes": {"exdesc": "...", "location1": 2},  // attributes of the point's class set
//                                                      // over the defaults, each of its type
//    "values": generator or [value, ...]}
// Point attributes. A point lists the attributes of its class and no others: base has the
// common ones (tag, descriptor, exdesc, pointtype, zero, span, step, future, creationdate, ...),
// classic adds location1-5, instrumenttag, userint1/2, userreal1/2, convers, filtercode,
// squareroot, srcptid and totalcode, Totalizer adds its own (CalcMode, Function, Period,
// zerobias, ...). In replies a text attribute is a JSON string, a real one a number with a
// fraction (100.0), a whole one an integer, a flag (archiving, compressing, scan, shutdown,
// step, future) true/false, and creationdate and changedate ISO-8601 texts. The PI Server's
// listings give the types of texts, reals and whole numbers; the flags as booleans, the types
// its listings leave out, the Totalizer set and every default not listed there are our choice.
// A scenario's attribute must be of its class and its type: a whole number for a whole or real
// attribute, a real only for a real one, true/false for a flag, a PI time string for a time;
// anything else is a scenario error.
// An attribute the class lacks: GET points/{webId}/attributes?name=... answers 400 with the
// Errors naming it (as documented); GET points/{webId}/attributes/{name} answers 404 with the
// same text (the documentation gives no status; ours).
// A generator makes values on demand, never held in memory (event i lies at origin + i*step):
//   {"kind": "sinusoid",                         // sinusoid, ramp, randomWalk, digitalCycle,
//                                                // textCycle
//    "origin": "2024-01-01T00:00:00Z",           // time of event 0; PI time strings such as
//                                                // "*-1d" are read against the clock (below)
//    "step": "1m", "count": 0,                   // count 0: no end (but the clock, for points
//                                                // that are not Future)
//    "period": 86400, "amplitude": 1, "offset": 0, "slope": 1,  // seconds; values
//    "seed": 1,                                  // randomWalk; a series adds its number - 1
//    "texts": ["A", "B"],                        // textCycle
//    "bad": {"every": 97, "phase": 3},           // every Nth event (index % every == phase)
//    "badStates": ["Bad Input"],                 // system states the bad events hold in turn
//    "questionable": {...}, "substituted": {...}, "annotated": {...}}  // flags, as "bad"
// A listed value (kept in time order):
//   {"time": "2024-03-01T10:00:00Z",             // required, a PI time string
//    "value": 12.5,                              // by type: a number, an integer, a state name
//                                                // or code, a text, a time string
//    "bad": "I/O Timeout",                       // instead of "value": a bad value holding
//                                                // this system state
//    "questionable": false, "substituted": false, "annotated": false}
// The clock that relative times are read against is --now, else "now", else the wall clock
// when the scenario is read.
//
// Asset servers. Each entry is one asset server with its databases:
//   {"name": "AFSRV01", "id": "GUID", "description": "...",  // id: default derived from the path
//    "databases": [
//      {"name": "Plant", "id": "GUID", "description": "...",
//       "elementCategories": [{"name": "Equipment", "description": "..."}],
//       "elementTemplates": [
//         {"name": "Pump", "description": "...", "baseTemplate": "Equipment",
//          "instanceType": "Element",             // or EventFrame; default Element
//          "categories": ["Equipment"],
//          "attributeTemplates": [{"name": "Speed", "type": "Int32", "typeQualifier": "",
//                                  "units": "rpm", "categories": [], "description": "...",
//                                  "dataReference": "PI Point", "configString": "..."}]}],
//       "elements": [element, ...],
//       "eventFrames": [eventFrame, ...]}]}
// An element:
//   {"name": "Pump1",                            // required; not \ or |; unique among siblings
//    "count": 2500,                              // a series, as points have: "BULK.####"
//    "description": "...", "template": "Pump",   // an Element template of the database
//    "categories": ["Equipment"],                // element categories of the database
//    "attributes": [attribute, ...], "elements": [element, ...]}
// An event frame: as an element, with
//   {"start": "2024-03-01T00:00:00Z",            // required; PI time strings, as points' times
//    "end": "2024-03-01T06:00:00Z",              // absent: still open
//    "every": "1h",                              // a series: frame n starts (n-1) * every later
//    "template": "Batch",                        // an EventFrame template
//    "referencedElements": ["\\\\AFSRV01\\Plant\\Area1"],  // element paths; the first is primary
//    "eventFrames": [eventFrame, ...]}           // in place of "elements"
// An attribute:
//   {"name": "Level", "description": "...",
//    "type": "Double",                           // default: from the value, else the attribute
//                                                // template's type, else Double
//    "typeQualifier": "Pump Status", "units": "m", "categories": ["Process Data"],
//    "attributes": [attribute, ...],             // child attributes: "...|Level|Hi Limit"
//    and at most one data reference:
//    "point": "\\\\PISRV01\\Tank1.Level",        // a PI point of dataServers; one that names no
//                                                // point is kept: a bad tag reference
//    "configString": "...",                      // with point; default "\\PISRV01\Tank1.Level?<id>"
//                                                // (the path alone for a bad tag reference)
//    "formula": {"input": "Level", "scale": 2.5, "offset": 0},  // input: an attribute of the same
//                                                // element or frame ("Level|Hi Limit");
//                                                // config "A=Level;[A*2.5]"
//    "value": 12.5}                              // static: a number, a text, true/false or an
//                                                // enumeration state {"name": "Running", "value": 1}
// An attribute named like an attribute template of its owner's template (or a template it
// derives from) is that template's: its Links carry Template. Attribute templates that an
// element does not list give it no attribute (our simplification).
// Paths: "\\AFSRV01", "\\AFSRV01\Plant", "\\AFSRV01\Plant\Area1\Pump1", "...\Pump1|Level|Hi
// Limit", "\\AFSRV01\Plant\EventFrames[Batch 1]\EventFrames[Phase A]", "...\ElementTemplates[Pump]",
// "...\ElementTemplates[Pump]|Speed", "...\ElementCategories[Equipment]". Paths and names
// ignore case, non-ASCII letters too (Unicode case folding); each path is one object's.
//
// Asset routes, as the real server answers them:
//   - ?path= (assetservers, assetdatabases, elements) is read literally: '\' separates the
//     path's parts and escapes nothing, so "Pump\:01" is not the element Pump:01;
//   - nameFilter is the Query String: * any run, ? one character, [ab], [a-c], [!ab] sets,
//     \* \? \[ \\ the character itself; ignoring case. Our reading: '\' before any other
//     character (\: included) stands for that character, and an unescaped ':' matches itself;
//   - categoryName and templateName are exact names (no wildcards), with the same '\' escapes:
//     "Line\:1" is the category Line:1; templateName also finds elements of templates derived
//     from it; searchFullHierarchy (default false) takes the whole subtree, else the children;
//   - event frames: startTime default *-8h, endTime *, searchMode default Overlapped (a frame
//     that ends exactly at startTime or starts exactly at endTime does not overlap), Inclusive
//     (entirely between), StartInclusive, EndInclusive, InProgress (starts between and is
//     open); open frames never end (EndTime "9999-12-31T23:59:59Z"). The Backward* and
//     Forward* modes get 400 "The search mode '...' is not supported by this server." (our
//     limit);
//   - lists are sorted by Name, ignoring case; startIndex default 0, maxCount default 1000,
//     above 150000 (MaxReturnedItemsPerCall) a 400; unknown query keys are ignored;
//   - elementtemplates lists the Element and EventFrame templates, cut at maxCount, and takes
//     no startIndex; elementcategories, assetdatabases and referencedelements are not paged.
//   The data server's points route keeps its own rule: maxCount up to 2147483647, no
//   MaxReturnedItemsPerCall and no paging Links.
// Our choices, where the schema and the help are silent:
//   - paged replies carry absolute Links: First (startIndex=0), Previous (when startIndex > 0,
//     one page back, not below 0), Next (while items remain after the page), Last (where the
//     last page starts when paging from 0: maxCount=1 gives the count less one); each is the
//     request's URL with startIndex set, the other keys kept in their order. Lists that are
//     not paged carry empty Links, no Next. "links" applies to the asset routes only;
//   - a stream route on an attribute whose data reference has no stream (a static value, and
//     summaries of a formula) answers 409 (documented for the stream GETs; that a static
//     attribute is such a case is our reading);
//   - an attribute whose PI point does not exist (a bad tag reference) answers 410 with
//     {"Errors": ["PI Point not found '\\PISRV01\NoSuch'."]}, as a real server was recorded
//     answering in a public client's notes, not confirmed by the reference; a 502 is
//     available as an "object" fault;
//   - a formula's values are its input's mapped by input * scale + offset (good numbers only);
//   - an event frame's attribute read without times takes the frame's window: value at its
//     end, the clock's while open; recorded, interpolated, plot and summary from its start to
//     its end (the clock while open);
//   - static values are stamped 1970-01-01T00:00:00Z; enumeration states are written
//     {"Name", "Value", "IsSystem": false};
//   - web ids: F1RS (+ server GUID), F1RD (+ server and database GUIDs), F1Em, F1Fm, F1ET, F1EC
//     (+ the object's GUID), F1AbE / F1AbF (+ owning element or frame GUID and the attribute's),
//     F1ATE / F1ATF (+ template GUID and the attribute template's), then the path payload as
//     points have it; IDOnly the GUIDs alone, PathOnly the payload alone, LocalIDOnly and
//     DefaultIDOnly are written Full; unknown ones get 404.
//   - GET assetservers?name= and ?path= that find nothing, and a ?path= of no object of the
//     route's kind, answer 404 with {"Errors": [...]}.
//
// Time zone. Like a real server, the simulator reads a time without a zone (2024-03-01T00:00:00,
// t, y, t+9h) in its own zone, serverTimeZone, or in the zone of a request's timeZone query
// parameter (UTC or an IANA name); Z or an offset names the instant itself. Days and weeks in
// offsets and intervals are calendar days in that zone (pitime.h). Replies write UTC with Z.
// The scenario's own times (generator origins, listed values) are read in serverTimeZone.
// Our choices, where PI Web API's help says nothing: an unknown timeZone gets 400 with
// {"Errors": ["The time zone 'X' is not valid."]}; a wall time that the spring change skips
// is read with the offset before the change (02:30 becomes 03:30 daylight time), one that the
// autumn change repeats is its first occurrence (daylight time). Plot intervals split the
// window into equal lengths and ignore the zone.
//
// Built-in scenarios (--scenario builtin:NAME; none given is builtin:default):
//   default  anonymous access and one data server, PISRV01, with a small plant: a few points
//            of every point type, classic attributes, values generated from 2024-01-01 on
//            and listed ones with bad, questionable, substituted and annotated values, and one
//            point whose 677-character name nearly fills a URL of the bridge; and the asset
//            server AFSRV01 with the database Plant over the plant's points: elements Area1
//            (Pump1, Pump:01, Unit1 with Tank1) and Area2 (Pump2), templates Area, Equipment,
//            Pump and Tank (derived from Equipment), Batch, Phase and Shift (event frames),
//            categories Equipment, Process and Line:1, attributes of every data reference
//            (an enumeration, a boolean, formulas, a child Level|Hi Limit, a bad tag reference
//            Pump1|Flow) and the frames Batch 1 (Phase A, Phase B), Batch 2 (open) and
//            Shift 06:00
//   large    the same plant and 4,000 more points (BULK.0001 to BULK.4000, one value every
//            10 s from 2024-01-01 on: millions per point), for paging; in Plant also the
//            element Bulk with 2,500 children BULK.0001 to BULK.2500 and 3,000 half-hour
//            frames FRAME.0001 to FRAME.3000, one an hour from 2024-01-01 on
//   chicago  the default plant on a server in America/Chicago: the same points and values at
//            the same instants (the plant's times carry Z), and Plant.Shift, shift changes at
//            06:00 and 18:00 local (zone-less times in the file) from 9 to 11 March 2024,
//            across the daylight-saving change of 10 March (02:00 local)
//
// Web ids (webid.h) are written in the Full form unless a request's webIdType asks for IDOnly,
// PathOnly, LocalIDOnly or DefaultIDOnly; and read in every form. Choices of ours where the
// peer's help is silent:
//   - a webIdType of no such name gets 400 "The value '...' is not valid for webIdType.";
//   - name payloads are upper-cased in ASCII only;
//   - a Full web id finds its data server by GUID, else by the name in its payload, and its
//     point by id, else by that name; IDOnly uses the ids alone, PathOnly the names alone;
//   - LocalIDOnly and DefaultIDOnly name the first data server: a point's carries its id, a data
//     server's is the four characters alone ("L1DS");
//   - a scenario's own data server "webId" stands for its Full form; the other forms come from
//     its GUID and name;
//   - an unknown or malformed web id gets 404 {"Errors": ["Unknown or invalid WebID format:
//     '...'."]}.
//
// Request log (--log): one JSON object per line, written before the reply leaves:
//   {"seq": 1, "method": "GET", "target": raw request target, "path": decoded path,
//    "query": [[name, value], ...] decoded and in order, "headers": [[name, value], ...],
//    "auth": {"scheme": "Basic", "user": "PIDOM\\piuser", "principal": "alice@ZOV.TEST"},
//    "body": text (or "bodyBase64"
//    when it is not UTF-8), "status": reply status (0 when dropped), "fault": index or absent,
//    "connection": the client's port, the same for requests over one kept-alive connection,
//    "encoding": "gzip" or "deflate" when the reply went out compressed, absent otherwise,
//    "route": the route table's pattern that serves it ("/piwebapi/elements/{webId}"), absent
//    when none does, "objects": [paths of the objects its web ids name], absent when none}
// The request's Accept-Encoding is among its headers.
// Credentials never reach the log: the Authorization header is logged as its scheme alone,
// and only the user name of Basic credentials is kept, never the password. A Negotiate token is
// never kept: only the principal GSS-API found in it and the user it maps to. A request that
// rides on its connection's Kerberos login has no scheme and that principal and user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "piwebsim/timezone.h"

namespace piwebsim {

using TimePoint = std::chrono::sys_time<std::chrono::milliseconds>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

struct User {
  std::string name;      // as sent by the client, e.g. DOMAIN\user
  std::string password;  // compared exactly
  std::string principal;    // Kerberos client principal (user@REALM) of this user; empty: none
  bool hasPassword = true;  // false: a Kerberos-only user, whom Basic never names
};

struct AuthPolicy {
  bool anonymous = true;            // requests without credentials pass
  bool basic = false;               // Basic credentials of `users` pass
  bool negotiate = false;           // offered in challenges; tokens checked with `keytab`
  std::string realm = "piwebsim";   // realm of the Basic challenge
  std::vector<User> users;
  std::string keytab;               // service keys for Negotiate; empty: every token refused
};

struct CsrfPolicy {
  bool required = false;  // X-Requested-With must come with POST, PUT, PATCH and DELETE
  int status = 400;       // reply status when it is missing
};

struct CompressionPolicy {
  bool enabled = false;      // replies are compressed when the request accepts it
  std::size_t minBytes = 0;  // smaller bodies go out plain
};

class PointStore;  // points.h

struct DataServer {
  std::string name;
  std::string id;             // GUID text, lower case
  std::string webId;
  std::string path;
  std::string serverVersion;
  bool isConnected = true;
  std::shared_ptr<const PointStore> points;  // never null after parsing; shared by copies
};

enum class FaultKind {
  Error, Empty, Text, InvalidUtf8, Chunked, Drop, Truncated, Slow, SelfNext,
  EndlessNext, LongNext, NumberNext, EmptyNextPage, ItemsNotList, BareValues, BadTimestamp,
  Trickle
};

struct Fault {
  std::string method;                    // empty: any method
  std::string path;                      // route pattern, as in the route table; empty: any
  std::string point;                     // name of the one point it hits (ignoring case)
  std::string object;                    // path of the asset object it hits (ignoring case)
  std::uint32_t summaryType = 0;         // summary types whose items it fails; 0: requests
  bool inBatch = false;                  // batch sub-requests too
  Pairs query;                           // pairs the request must carry (names ignore case)
  int after = 0;                         // matching requests let through before it fires
  int times = -1;                        // how often it fires; -1 every time
  FaultKind kind = FaultKind::Error;
  int status = 500;                      // 0 for chunked, truncated, slow: the route's own
  std::vector<std::optional<std::string>> errors;  // "Errors" entries; nullopt is JSON null
  bool hasErrors = false;                // "errors" was given
  std::optional<std::optional<std::string>> message;  // "Message"; inner nullopt is JSON null
  std::string json;                      // "json" as compact text; empty when not given
  std::string text;                      // body of kind text
  std::size_t bytes = 1 << 20;           // size that kind chunked pads to; trickle: a piece
  int delayMs = 2000;                    // kind slow: wait before the reply, milliseconds;
                                         // trickle: between pieces
  int pieces = 0;                        // kind trickle: pieces sent; 0 all
};

class AfModel;  // af.h

// How the asset routes write their Links.
struct LinksPolicy {
  std::string origin;              // empty: the origin the client used
  std::vector<std::string> omit;   // Links keys left out of every asset reply
  std::int64_t nextBelow = -1;     // Next only while the next page starts below it; -1 always
};

struct Scenario {
  AuthPolicy auth;
  CsrfPolicy csrf;
  CompressionPolicy compression;
  std::optional<TimePoint> now;          // none: the wall clock
  Zone serverTimeZone;                   // zone-less times of requests and the file; UTC
  std::vector<DataServer> dataServers;
  std::vector<Fault> faults;
  std::shared_ptr<const AfModel> assetServers;  // never null after parsing
  LinksPolicy links;
  bool omitHasChildren = false;          // elements and frames written without HasChildren
  int64_t maxRequestContentLength = 4194304;  // a longer request body is answered 413
};

// Parses scenario text; on failure returns nothing and says where and why in *error. `clock`
// (the --now of the command line) overrides the scenario's "now", also for relative times in
// the file.
std::optional<Scenario> parseScenario(std::string_view json, std::string* error,
                                      std::optional<TimePoint> clock = std::nullopt);
// A file, or "builtin:NAME".
std::optional<Scenario> loadScenario(const std::string& file, std::string* error,
                                     std::optional<TimePoint> clock = std::nullopt);

// builtin:default: what runs without --scenario.
Scenario defaultScenario(std::optional<TimePoint> clock = std::nullopt);

}  // namespace piwebsim
