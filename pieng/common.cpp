// What every routine of the engine shares: the lookup of a library's record.
#include "pieng/engine.h"

LibrefConnection* findConnection(EngineInstance* engine, const LibrefRequest* libref) {
  return static_cast<LibrefConnection*>(findLibrary(engine, libref));
}
