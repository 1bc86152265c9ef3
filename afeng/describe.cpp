// The engine's options as the host shows them (DescribeEngineOptions, slot 15): the export
// columns of the LIBNAME and data-set option tables (afeng/libname.cpp, tableoptions.cpp). The
// parsers accept a few more than they show (ADD_HTTP_HEADER, MASKFPE, TEST_HTTP_MAXCOUNT);
// only the LIBNAME table is exported, both are counted.
#include "afeng/engine.h"
#include "support/options.h"

namespace af {

namespace {

constexpr char description[] = "Vantrel to the PI System Asset Framework";
constexpr size_t specsMax = 64;  // more than either table shows

}  // namespace

uint32_t DescribeEngineOptions(void*, void*, int32_t kind, void* out) {
  OptSpec libname[specsMax];
  OptSpec dataset[specsMax];
  size_t libnameCount = libnameOptionSpecs(libname, specsMax);
  size_t datasetCount = datasetOptionSpecs(dataset, specsMax);
  return describeOptions(kind, out, description, libname, libnameCount, dataset, datasetCount);
}

}  // namespace af
