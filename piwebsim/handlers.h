// Handlers of the route table, one group per file.
#pragma once

#include "piwebsim/routes.h"

namespace piwebsim {

// home.cpp
Reply getHome(const RouteContext&, const RouteRequest&);
Reply listDataServers(const RouteContext&, const RouteRequest&);
Reply getDataServer(const RouteContext&, const RouteRequest&);

// batch.cpp
Reply postBatch(const RouteContext&, const RouteRequest&);

}  // namespace piwebsim
