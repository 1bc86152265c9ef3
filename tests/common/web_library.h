// zovpeng started through the stand-in host with the web bridge bound, and library pi assigned
// to PISRV01 of a simulator child as the Basic user PIDOM\piuser (password s3cret-Pw!), the
// user the test plants list.
//
//   sim = std::make_unique<SimulatorProcess>(SimulatorProcess::Options{.scenario = plant});
//   ASSERT_EQ(startWebLibrary(host, pi, *sim), "");
#pragma once

#include <string>

#include "tests/common/simulator.h"
#include "zovhost/driver.h"
#include "zovhost/host.h"

// "" or the step that failed with its code.
inline std::string startWebLibrary(zov::Host& host, zov::EngineDriver& pi,
                                   const SimulatorProcess& sim) {
  host.setEnv("SSL_CERT_FILE", sim.caFile());
  host.setEnv("CURL_CA_BUNDLE", sim.caFile());
  host.setEnv("ZOV_PI_WEB_API", "YES");
  if (uint32_t rc = pi.start("zovpeng")) return "start: " + std::to_string(rc);
  std::string shown;
  if (uint32_t rc = pi.assign("pi", "PISRV01",
                              "host='127.0.0.1' port=" + std::to_string(sim.port()) +
                                  " domain=PIDOM user=piuser password='s3cret-Pw!'",
                              &shown))
    return "assign: " + std::to_string(rc);
  return "";
}
