// A stand-in host whose context this test program's own frame was started with.
#pragma once

#include <gtest/gtest.h>

#include "frame/module.h"
#include "zovhost/host.h"

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override { mcn_main(host.context(), &host); }
  zov::Host host;
};
