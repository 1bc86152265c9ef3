// The stand-in native bridges zovpinat and zovafnat loaded by the test's own handle, so that
// their scripts can precede an engine's start, with the control table reset; the web bridge is
// not asked for.
//
//   const ZovpinatControl* control = loadNativeBridge(host, &bridge);
//   ASSERT_NE(control, nullptr);
//   ... control->addPoint(...); engine start ...
//   host.unloadModule(bridge);
#pragma once

#include "nativebridge/afcontrol.h"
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

// The same for the native AF bridge zovafnat.
inline const ZovafnatControl* loadNativeAFBridge(zov::Host& host, void** module) {
  host.unsetEnv("ZOV_PI_WEB_API");
  if (host.loadModule("zovafnat", 5, module) != 0) return nullptr;
  void* symbol = nullptr;
  if (host.findSymbol(*module, zovafnatControlSymbol, &symbol) != 0) return nullptr;
  const ZovafnatControl* control = reinterpret_cast<ZovafnatControlFn>(symbol)();
  control->reset();
  return control;
}
