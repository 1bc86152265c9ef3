// The stand-in native bridge zovpinat loaded by the test's own handle, so that its scripts can
// precede an engine's start, with its control table reset; the web bridge is not asked for.
//
//   const ZovpinatControl* control = loadNativeBridge(host, &bridge);
//   ASSERT_NE(control, nullptr);
//   ... control->addPoint(...); engine start ...
//   host.unloadModule(bridge);
#pragma once

#include "nativebridge/control.h"
#include "zovhost/host.h"

// NULL when the module or its control symbol cannot be had (*module may be set by then).
inline const ZovpinatControl* loadNativeBridge(zov::Host& host, void** module) {
  host.unsetEnv("ZOV_PI_WEB_API");
  if (host.loadModule("zovpinat", 5, module) != 0) return nullptr;
  void* symbol = nullptr;
  if (host.findSymbol(*module, zovpinatControlSymbol, &symbol) != 0) return nullptr;
  const ZovpinatControl* control = reinterpret_cast<ZovpinatControlFn>(symbol)();
  control->reset();
  return control;
}
