// What the asset routes and the stream routes share: the asset object a web id names, and the
// stream behind an attribute (its point, a formula's scale and offset, an event frame's window).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "piwebsim/af.h"
#include "piwebsim/routes.h"

namespace piwebsim {

// The object of that kind the web id names, or null.
const AfRef* findAsset(const Scenario& scenario, std::string_view webId, AfKind kind);

// The stream an attribute reads: a PI point attribute is its point's stream, a formula its
// input's, values mapped by value * scale + offset.
struct AttributeStream {
  const DataServer* server = nullptr;
  const Point* point = nullptr;
  bool formula = false;
  double scale = 1, offset = 0;
  // An event frame's attribute: the frame's window, for requests that give no times.
  std::optional<PiTime> frameStart, frameEnd;  // end: none while the frame is open
};

// The stream, or the reply that refuses it: 409 for a data reference without one (a static
// value), 410 for a point that does not exist (a bad tag reference), 502 for a data server
// that is not connected.
std::optional<AttributeStream> attributeStream(const Scenario& scenario, std::uint32_t attribute,
                                               Reply* refused);
Reply noStream(const AfAttribute& attribute);  // 409
// The value as the formula maps it; texts, states and bad values stay as they are.
void mapValue(const AttributeStream& stream, PointValue& value);

// Paths of the objects that a request names by web id (its {webId} segment, its webId keys):
// asset objects, points and data servers; the request log and "object" faults use them.
std::vector<std::string> requestObjects(const Scenario& scenario, std::string_view path,
                                        const Pairs& query);

}  // namespace piwebsim
