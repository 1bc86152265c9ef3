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

// batch.cpp
Reply postBatch(const RouteContext&, const RouteRequest&);

}  // namespace piwebsim
