// The element searches of the AF web bridge: the element set of an open table by its searchBy,
// the hierarchy below an element, and the checks of category and template names.
//
//   uint32_t rc = GetElementByGuid(record, &list, status);   // 0, afStatusNoMatch, ...
//   for (int32_t i = 0; i < list.count; ++i) ... list.items[i].path ...
#pragma once

#include <cstdint>

#include "host/afbridge.h"
#include "afweb/bridge.h"
#include "afweb/connection.h"
#include "afweb/elements.h"

// The body one batch carries at most. PI Web API names no limit on the sub-requests of a
// batch but refuses a request body over its MaxRequestContentLength (4 MiB unless set otherwise)
// with 413; a quarter of that leaves room for a server set lower. An ATTRIBUTE search asks about
// as many elements in one batch as fit (each answer is one WebId at most).
inline constexpr int64_t afBatchBodyBytes = int64_t{1} << 20;
// Elements the children lists of one batch of a walk are to hold: the reply is read as a tree,
// so it stays near a few pages of a plain list. A level's lists are counted at what a list of
// the level above held on average (a full page on the first), so that a level of small lists
// goes in few batches; a batch takes at most afWalkBatchGrowth times the lists of full pages
// that afWalkBatchItems holds, which bounds one whose lists outgrow that estimate.
inline constexpr int32_t afWalkBatchItems = 20000;
inline constexpr int32_t afWalkBatchGrowth = 4;

// Fills target for the record's searchBy (0 as NAME); 0 at once when target has items.
uint32_t GetElementByGuid(AFActionRecord* record, AFElementList* target, BridgeStatus status);
// E (unless LEAVES and it has children), then by mode its children or its subtree, depth first.
uint32_t CollectElementHierarchy(AFCONNECTION* connection, AFElementRecord* element,
                                 AFElementList* list, uint32_t mode, BridgeStatus status);
// 1 or 0, cached in hasChildren; -1 when the request failed, its text in status.
int32_t ElementHasChildren(AFCONNECTION* connection, AFElementRecord* element,
                           BridgeStatus status);
// 1 when the record's category (template) names one of the database's; else 0 with a message.
int32_t CheckElementCategory(AFActionRecord* record, BridgeStatus status);
int32_t CheckElementTemplate(AFActionRecord* record, BridgeStatus status);
