// The engine's options as the host shows them (DescribeEngineOptions, slot 15): the export
// columns of the LIBNAME and data-set option tables (pieng/libname.cpp, tableoptions.cpp). The
// parsers accept a few more than they show (SHOWFLAGS, ADD_HTTP_HEADER, MASKFPE, TESTDATE,
// TESTTIME); only the LIBNAME table is exported, both are counted.
#include "frame/module.h"
#include "pieng/engine.h"
#include "support/options.h"

namespace {

constexpr char description[] = "Vantrel to the PI System";
constexpr size_t specsMax = 64;  // more than either table shows

}  // namespace

uint32_t DescribeEngineOptions(void*, void*, int32_t kind, void* out) {
  OptSpec libname[specsMax];
  OptSpec dataset[specsMax];
  size_t libnameCount = libnameOptionSpecs(libname, specsMax);
  size_t datasetCount = datasetOptionSpecs(dataset, specsMax);
  return describeOptions(kind, out, description, libname, libnameCount, dataset, datasetCount);
}
