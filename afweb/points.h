// The PI points behind AF attributes: the point an attribute refers to, the distinct points
// behind an element's attributes (TSDATA_PIPOINT), and the point path an attribute's
// configuration string names.
//
//   AFPointFacts facts;
//   uint32_t rc = pointFactsOfAttribute(connection, attribute, &facts, status);
//   AFPIPointList* points = nullptr;
//   rc = pointListOfElement(connection, element->webId, escapedFilter, rule, &points, status);
#pragma once

#include <cstddef>
#include <cstdint>

#include "afweb/connection.h"
#include "host/bridgestatus.h"
#include "rest/pagedlist.h"

struct JsonNode;

inline constexpr int64_t pointPathUnits = 1155;     // \\server\point, with the NUL
inline constexpr int64_t pointFactUnits = 268;      // point class and type, with the NUL
inline constexpr int64_t pointNameUnits = 1024;     // a point's Name as copied
inline constexpr int64_t dataServerNameUnits = 127; // a data server's Name as copied
inline constexpr int32_t pointListGrowth = 100;     // entries a point list grows by

// One PI point of an element; texts in the pool of the list that holds it.
struct AFPIPointRecord {
  char16_t* name;        // "{Name}" of the point reply
  char16_t* path;        // the point path of the attribute's "{ConfigString}"
  char16_t* webId;       // "{WebId}" of the point reply: the stream TSDATA_PIPOINT reads
  double id;             // "{Id}" of the point reply (the PIPointID column)
  char16_t* pointClass;  // "{PointClass}"
  char16_t* pointType;   // "{PointType}"
};
static_assert(sizeof(AFPIPointRecord) == 48);

// A growable array of point records in a pool of its own, made when the list first grows.
struct AFPIPointList {
  KernelPool* pool;        // holds items and their texts; NULL before the first growth
  AFPIPointRecord* items;  // sorted by ComparePointName once built
  int32_t expectedCount;   // not used for points
  int32_t position;        // the reading cursor of TSDATA_PIPOINT
  int32_t capacity;        // records allocated
  int32_t count;           // records filled
};
static_assert(sizeof(AFPIPointList) == 32);

// What the row readers show of the point behind the current attribute.
struct AFPointFacts {
  double id;                                // the host missing value when none
  char16_t path[pointPathUnits];            // \\server\point; empty when none
  char16_t pointClass[pointFactUnits];      // "{PointClass}"
  char16_t pointType[pointFactUnits];       // "{PointType}"
};

// 1 when the attribute's "{DataReferencePlugIn}" is PI Point (case ignored).
bool isPIPointReference(JsonNode* attribute);

// The point path of a configuration string (config) of an attribute whose data reference is
// plugIn, into out (capacity + 1 units): for a PI Point reference whose string begins with
// \\, the string without its '?' parts (\\srv?a1b2\Tank01.Level?1234 gives \\srv\Tank01.Level);
// any other string unchanged; NULL gives "".
void pointPathOfConfig(const char16_t* config, const char16_t* plugIn, char16_t* out,
                       int64_t capacity);

// The point behind attribute into *facts, from the attribute alone (ResolvePIPoint of
// afweb/rowsteps.h keeps them in the open table's state). An attribute without a PI Point
// reference or without "{Links{Point}}" has none (0, no request). A point whose data server
// cannot be read gets the path \\.\name and answers that failure.
uint32_t pointFactsOfAttribute(AFCONNECTION* connection, JsonNode* attribute,
                               AFPointFacts* facts, BridgeStatus status);

// The distinct points behind the attributes of the element whose WebId is given, into a list
// of its own (BuildPIPointList of afweb/rowsteps.h makes the open table's from it; the whole
// attribute hierarchy; nameFilter, already escaped as a Query String filter, or NULL), sorted
// by name, into *list. Points are one when their WebIds are, whatever their attributes'
// configuration strings say. A failure destroys the list (*list NULL) and answers its status.
uint32_t pointListOfElement(AFCONNECTION* connection, const char16_t* elementWebId,
                            const char16_t* nameFilter, WebPageRule rule, AFPIPointList** list,
                            BridgeStatus status);
// The list's pool and record; *list becomes NULL. NULL does nothing.
void releasePIPointList(AFCONNECTION* connection, AFPIPointList** list);

// Sort order of a point list: a point without name before one with, two without equal,
// otherwise the names compared ignoring case.
int32_t ComparePointName(const AFPIPointRecord* a, const AFPIPointRecord* b);
