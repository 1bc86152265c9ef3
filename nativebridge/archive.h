// The in-memory point archive of the native bridge stand-in: points with their attributes and
// recorded values, a deterministic default set, lookups by name (case ignored) and by pattern.
//
//   Archive archive;
//   archive.loadDefaults();
//   for (uint32_t id : archive.match(u"sin*")) ...
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "nativebridge/pitime.h"

namespace nat {

// One recorded value.
struct Sample {
  double time = 0;                 // host datetime
  double number = missingValue();  // numeric and timestamp points
  std::u16string text;             // text points
  std::u16string state;            // empty for a good value, else the bad value's state name
  bool questionable = false;
  bool annotated = false;
  bool substituted = false;

  bool good() const { return state.empty(); }
};

struct Point {
  uint32_t id = 0;  // creation order, never reused
  std::u16string name;
  std::u16string pointType;   // "Float32", "Int32", "String", "Timestamp", ...
  std::u16string pointClass;  // "classic", "base"
  std::u16string descriptor;
  std::u16string engUnits;
  std::u16string pointSource;  // "Vantrel" for points the engine created
  std::u16string creator;
  std::u16string changer;
  double creationDate = missingValue();  // host datetime
  double changeDate = missingValue();    // host datetime of the last attribute change
  double zero = missingValue();          // numeric points: bottom of the range
  double span = missingValue();          // numeric points: width of the range
  double typicalValue = missingValue();
  bool compressing = true;
  std::vector<Sample> samples;  // in time order; equal times in arrival order

  uint32_t valueClass() const;  // PIValueClass of pointType
};

// The PIValueClass of a point type; 0 for a type that no column type fits.
uint32_t valueClassOf(std::u16string_view pointType);
const char16_t* classWord(uint32_t valueClass);  // "NUMERIC", ..., "*UNKNOWN*"
// The characters a PI point name may not hold, and no empty name.
bool validPointName(std::u16string_view name);
// Inserts after every sample of the same time or earlier.
void insertSample(Point& point, Sample sample);
// A written value: it replaces the value recorded at the same time (the last one, when the
// archive holds several there), else it is inserted.
void writeSample(Point& point, Sample sample);
double defaultNow();  // 2026-01-01T12:00:00, the fixed "now" of the default set

class Archive {
 public:
  void loadDefaults();
  void clear();
  Point* find(std::u16string_view name);
  Point* findId(uint32_t id);
  std::vector<uint32_t> match(std::u16string_view pattern) const;  // ids in creation order
  Point& add(Point point);                                         // gives the point the next id
  bool erase(std::u16string_view name);

 private:
  std::vector<std::unique_ptr<Point>> points_;
  uint32_t nextId_ = 1;
};

}  // namespace nat
