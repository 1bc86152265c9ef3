// Handlers of the route table, one group per file.
#pragma once

#include "piwebsim/routes.h"

namespace piwebsim {

// home.cpp
Reply getHome(const RouteContext&, const RouteRequest&);
Reply listDataServers(const RouteContext&, const RouteRequest&);
Reply getDataServer(const RouteContext&, const RouteRequest&);

// points_routes.cpp
Reply listPoints(const RouteContext&, const RouteRequest&);
Reply getPoint(const RouteContext&, const RouteRequest&);
Reply getPointByPath(const RouteContext&, const RouteRequest&);
Reply getMultiplePoints(const RouteContext&, const RouteRequest&);
Reply listPointAttributes(const RouteContext&, const RouteRequest&);
Reply getPointAttribute(const RouteContext&, const RouteRequest&);

// streams_routes.cpp
Reply getStreamValue(const RouteContext&, const RouteRequest&);
Reply getRecorded(const RouteContext&, const RouteRequest&);
Reply getInterpolated(const RouteContext&, const RouteRequest&);
Reply getPlot(const RouteContext&, const RouteRequest&);
Reply getSummary(const RouteContext&, const RouteRequest&);

// af_routes.cpp
Reply listAssetServers(const RouteContext&, const RouteRequest&);
Reply getAssetServer(const RouteContext&, const RouteRequest&);
Reply listAssetDatabases(const RouteContext&, const RouteRequest&);
Reply getAssetDatabaseByPath(const RouteContext&, const RouteRequest&);
Reply getAssetDatabase(const RouteContext&, const RouteRequest&);
Reply listDatabaseElements(const RouteContext&, const RouteRequest&);
Reply listDatabaseCategories(const RouteContext&, const RouteRequest&);
Reply listDatabaseTemplates(const RouteContext&, const RouteRequest&);
Reply listDatabaseFrames(const RouteContext&, const RouteRequest&);
Reply getElementByPath(const RouteContext&, const RouteRequest&);
Reply getElement(const RouteContext&, const RouteRequest&);
Reply listChildElements(const RouteContext&, const RouteRequest&);
Reply listElementAttributes(const RouteContext&, const RouteRequest&);
Reply getEventFrame(const RouteContext&, const RouteRequest&);
Reply listChildFrames(const RouteContext&, const RouteRequest&);
Reply listFrameAttributes(const RouteContext&, const RouteRequest&);
Reply listReferencedElements(const RouteContext&, const RouteRequest&);
Reply getAttribute(const RouteContext&, const RouteRequest&);
Reply getAttributeValue(const RouteContext&, const RouteRequest&);
Reply getAttributeTemplate(const RouteContext&, const RouteRequest&);
Reply getElementTemplate(const RouteContext&, const RouteRequest&);

// batch.cpp
Reply postBatch(const RouteContext&, const RouteRequest&);

}  // namespace piwebsim
