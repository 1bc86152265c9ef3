// The in-memory point archive and its default set of points.
#include "nativebridge/archive.h"

#include <algorithm>
#include <iterator>

#include "nativebridge/text.h"

namespace nat {
namespace {

// Keeps points in memory in creation order and answers lookups by id, by name with case ignored,
// and by wildcard pattern. The helpers here assemble the default set, which loadDefaults hands to
// add point by point; add gives the ids and takes ownership. Each point's samples stay sorted by
// time: the default samples are listed in order, while insertSample and writeSample find their
// place by binary search, which works only on a sorted list. Type names are reduced to a small
// class number that decides how values are read and shown.
double at(int hour, int minute = 0) { return hostDatetime(2026, 1, 1, hour, minute); }

Sample numberAt(double time, double number) {
  Sample s;
  s.time = time;
  s.number = number;
  return s;
}

Sample textAt(double time, std::u16string text) {
  Sample s;
  s.time = time;
  s.text = std::move(text);
  return s;
}

Sample badAt(double time, std::u16string state) {
  Sample s;
  s.time = time;
  s.state = std::move(state);
  return s;
}

// Takes the texts by value and moves them into the point. The id stays 0 until Archive::add
// numbers it, and the range fields stay missing unless range is called.
Point point(std::u16string name, std::u16string type, std::u16string pointClass,
            std::u16string descriptor, std::u16string engUnits, std::u16string source,
            double created, double changed) {
  Point p;
  p.name = std::move(name);
  p.pointType = std::move(type);
  p.pointClass = std::move(pointClass);
  p.descriptor = std::move(descriptor);
  p.engUnits = std::move(engUnits);
  p.pointSource = std::move(source);
  p.creator = u"piadmin";
  p.changer = u"piadmin";
  p.creationDate = created;
  p.changeDate = changed;
  return p;
}

// The range is given as bottom and width, not as bottom and top: zero 150 with span 100 covers 150
// to 250.
void range(Point& p, double zero, double span, double typical) {
  p.zero = zero;
  p.span = span;
  p.typicalValue = typical;
}

// 50 + 50 sin(pi h / 12) at whole hours 0..12, to four places.
const double sineHours[13] = {50,      62.9410, 75,      85.3553, 93.3013, 98.2963, 100,
                              98.2963, 93.3013, 85.3553, 75,      62.9410, 50};

}  // namespace

uint32_t Point::valueClass() const { return valueClassOf(pointType); }

// Compares whole type names with case ignored, so "float32" gives 1, while a type outside the
// three groups gives 0.
uint32_t valueClassOf(std::u16string_view type) {
  for (const char16_t* t : {u"Float64", u"Float32", u"Float16", u"Int32", u"Int16"})
    if (equalIgnoringCase(type, t)) return 1;
  if (equalIgnoringCase(type, u"Timestamp")) return 2;
  for (const char16_t* t : {u"String", u"Digital", u"Blob"})
    if (equalIgnoringCase(type, t)) return 3;
  return 0;
}

const char16_t* classWord(uint32_t valueClass) {
  switch (valueClass) {
    case 1:
      return u"NUMERIC";
    case 2:
      return u"TIMESTAMP";
    case 3:
      return u"STRING";
    default:
      return u"*UNKNOWN*";
  }
}

// Accepts 1 to 1023 units. The refused characters include * and ?, and a space is refused only at
// the front.
bool validPointName(std::u16string_view name) {
  if (name.empty() || name.size() > 1023) return false;
  return name.find_first_of(u"*?;{}[]|\\`'\"") == std::u16string_view::npos && name.front() != u' ';
}

// upper_bound finds the first later sample, so a sample with an equal time lands behind those
// already there and arrival order is kept.
void insertSample(Point& p, Sample sample) {
  auto it = std::upper_bound(p.samples.begin(), p.samples.end(), sample.time,
                             [](double t, const Sample& s) { return t < s.time; });
  p.samples.insert(it, std::move(sample));
}

void writeSample(Point& p, Sample sample) {
  auto it = std::upper_bound(p.samples.begin(), p.samples.end(), sample.time,
                             [](double t, const Sample& s) { return t < s.time; });
  // With samples at 0, 6, 6 and 12 h, a write at 6 h finds the 12 h sample, steps back to the
  // second 6 and replaces that one. The begin check keeps std::prev from stepping before an empty
  // or later-starting list.
  if (it != p.samples.begin() && std::prev(it)->time == sample.time)
    *std::prev(it) = std::move(sample);
  else
    p.samples.insert(it, std::move(sample));
}

double defaultNow() { return at(12); }

// Numbering starts again at 1, so an id kept from before a clear may name a different point
// afterwards.
void Archive::clear() {
  points_.clear();
  nextId_ = 1;
}

void Archive::loadDefaults() {
  clear();
  Point sinusoid = point(u"SINUSOID", u"Float32", u"classic", u"12 Hour Sine Wave", u"", u"R",
                         hostDatetime(2020, 3, 1, 8), hostDatetime(2025, 6, 15, 10, 30));
  range(sinusoid, 0, 100, 50);
  for (int h = 0; h <= 12; ++h) sinusoid.samples.push_back(numberAt(at(h), sineHours[h]));
  add(std::move(sinusoid));

  Point unsampled =
      point(u"SINUSOIDU", u"Float32", u"classic", u"12 Hour Sine Wave, uncompressed", u"", u"R",
            hostDatetime(2020, 3, 1, 8, 0, 5), hostDatetime(2025, 6, 15, 10, 30, 5));
  range(unsampled, 0, 100, 50);
  unsampled.compressing = false;
  // Every second hour gives seven samples: 50, 75, 93.3013, 100, 93.3013, 75 and 50.
  for (int h = 0; h <= 12; h += 2) unsampled.samples.push_back(numberAt(at(h), sineHours[h]));
  add(std::move(unsampled));

  Point naphtha = point(u"CDT158", u"Float32", u"classic", u"Light Naphtha End Point", u"DEG. C",
                        u"R", hostDatetime(2021, 9, 20, 14), hostDatetime(2024, 11, 2, 9, 15));
  range(naphtha, 150, 100, 180);
  naphtha.samples = {numberAt(at(0), 180.5),  numberAt(at(2), 182.25), badAt(at(4), u"I/O Timeout"),
                     numberAt(at(6), 179.75), numberAt(at(8), 181),    numberAt(at(10), 183.5)};
  add(std::move(naphtha));

  Point recipe = point(u"CDM158", u"String", u"classic", u"Batch recipe mode", u"", u"R",
                       hostDatetime(2021, 9, 20, 14, 0, 10), hostDatetime(2024, 11, 2, 9, 15, 10));
  recipe.samples = {textAt(at(0), u"Manual"), textAt(at(4), u"Auto"), textAt(at(8), u"Cascade"),
                    textAt(at(11, 30), u"Auto")};
  add(std::move(recipe));

  Point temperature =
      point(u"BA:TEMP.1", u"Float64", u"base", u"Reactor temperature", u"degC", u"L",
            hostDatetime(2023, 1, 10, 7, 45), hostDatetime(2025, 12, 1, 16, 20));
  range(temperature, 0, 150, 21);
  temperature.samples = {numberAt(at(0), 20.5), numberAt(at(3), 21.25), numberAt(at(6), 23),
                         numberAt(at(9), 22.75), numberAt(at(12), 21.5)};
  temperature.samples[2].questionable = true;
  temperature.samples[3].substituted = true;
  add(std::move(temperature));

  Point level = point(u"BA:LEVEL.1", u"Int32", u"base", u"Tank level", u"%", u"L",
                      hostDatetime(2023, 1, 10, 7, 46), hostDatetime(2025, 12, 1, 16, 21));
  range(level, 0, 100, 50);
  level.samples = {numberAt(at(0), 40), numberAt(at(6), 55), numberAt(at(12), 61)};
  level.samples[1].annotated = true;
  add(std::move(level));
}

Point* Archive::find(std::u16string_view name) {
  for (auto& p : points_)
    if (equalIgnoringCase(p->name, name)) return p.get();
  return nullptr;
}

Point* Archive::findId(uint32_t id) {
  for (auto& p : points_)
    if (p->id == id) return p.get();
  return nullptr;
}

std::vector<uint32_t> Archive::match(std::u16string_view pattern) const {
  std::vector<uint32_t> ids;
  for (const auto& p : points_)
    if (wildcardMatch(pattern, p->name)) ids.push_back(p->id);
  return ids;
}

// Each point has its own heap block, so the returned reference stays valid while the list grows,
// until that point is erased or the archive is cleared.
Point& Archive::add(Point p) {
  p.id = nextId_++;
  points_.push_back(std::make_unique<Point>(std::move(p)));
  return *points_.back();
}

// Erasing leaves nextId_ alone, so an id still held elsewhere finds nothing instead of another
// point.
bool Archive::erase(std::u16string_view name) {
  auto it = std::find_if(points_.begin(), points_.end(),
                         [&](const auto& p) { return equalIgnoringCase(p->name, name); });
  if (it == points_.end()) return false;
  points_.erase(it);
  return true;
}

}  // namespace nat
