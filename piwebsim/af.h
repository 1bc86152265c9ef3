// The asset model a scenario serves: asset servers, their databases, element and event-frame
// trees, attributes with their data references, templates and categories. Built once when the
// scenario is read and never changed; every object is found by web id (any type the simulator
// writes) and by its path, both in one hash lookup, and lists come out of indexes kept in name
// order, so that a request never walks or sorts more than it answers.
//
//   const AfModel& model = *scenario.assetServers;
//   if (const AfRef* ref = model.findPath("\\\\afsrv01\\plant\\area1"))  // names ignore case
//     const AfElement& e = model.elements[ref->index];
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <rapidjson/document.h>

#include "piwebsim/points.h"
#include "piwebsim/scenario.h"
#include "piwebsim/webid.h"

namespace piwebsim {

enum class AfKind : std::uint8_t {
  Server, Database, Element, EventFrame, Attribute, ElementTemplate, AttributeTemplate, Category
};

struct AfRef {
  AfKind kind;
  std::uint32_t index;  // into the model's vector of that kind
};

inline constexpr std::uint32_t kNoIndex = UINT32_MAX;

// Names ignoring case as the peer does, non-ASCII letters too (Unicode case folding).
std::string foldCase(std::string_view text);
int compareFolded(std::string_view a, std::string_view b);  // <0, 0, >0

// The peer's Query String: * any run, ? one character, [ab] [a-c] [!ab] sets, \x the
// character x itself; an unescaped ':' is itself. Ignores case.
bool matchQueryString(std::string_view pattern, std::string_view name);
// An exact name given with the same escapes (categoryName, templateName): "A\:B" is "A:B".
std::string unescapeName(std::string_view text);

// Objects that have a web id in each type; Local and Default ids are written Full.
struct AfIds {
  std::string id;       // GUID text
  std::string path;     // "\\AFSRV01\Plant\Area1"
  std::string full;     // the Full web id, kept: most replies write it
  std::string marker;   // "Em", "AbE", ...
  std::string ownerId;  // GUID of the owner that the web id carries first; empty: none
  std::string webId(WebIdType type) const;
};

struct EnumState {
  std::string name;
  std::int32_t value = 0;
};
using StaticValue = std::variant<double, std::string, bool, EnumState>;

enum class DataRef : std::uint8_t { None, Point, Formula };

struct AfAttribute {
  AfIds ids;
  std::string name, description, type, typeQualifier, units;
  std::vector<std::string> categories;
  DataRef dataRef = DataRef::None;
  std::string configString;
  // Point: the tag reference as given, and the point when it names one (null: a bad reference).
  std::string pointPath;
  const DataServer* server = nullptr;
  const Point* point = nullptr;
  // Formula: value = input * scale + offset.
  std::uint32_t input = kNoIndex;
  double scale = 1, offset = 0;
  StaticValue value = 0.0;
  AfKind ownerKind = AfKind::Element;  // Element or EventFrame
  std::uint32_t owner = kNoIndex;
  std::uint32_t parent = kNoIndex;      // the attribute it is a child of
  std::uint32_t attributeTemplate = kNoIndex;
  std::vector<std::uint32_t> children;  // by name
};

struct AfAttributeTemplate {
  AfIds ids;
  std::string name, description, type, typeQualifier, units, dataReference, configString;
  std::vector<std::string> categories;
  std::uint32_t elementTemplate = kNoIndex;
};

struct AfElementTemplate {
  AfIds ids;
  std::string name, description, instanceType;  // "Element" or "EventFrame"
  std::uint32_t base = kNoIndex;
  std::vector<std::string> categories;
  std::vector<std::uint32_t> attributeTemplates;
  std::uint32_t database = kNoIndex;
};

struct AfCategory {
  AfIds ids;
  std::string name, description;
  std::uint32_t database = kNoIndex;
};

// An element or an event frame: the shared part.
struct AfNode {
  AfIds ids;
  std::string name, description;
  std::string folded;  // the name folded (foldCase): lists of nodes are in its order
  std::uint32_t elementTemplate = kNoIndex;
  std::vector<std::string> categories;
  std::vector<std::uint32_t> attributes;  // top-level ones, by name
  std::vector<std::uint32_t> children;    // by name
  std::uint32_t parent = kNoIndex;
  std::uint32_t database = kNoIndex;
};

struct AfElement : AfNode {};

struct AfFrame : AfNode {
  PiTime start{};
  std::optional<PiTime> end;                 // none: still open
  std::vector<std::uint32_t> referenced;     // elements; the first is the primary one
};

struct AfDatabase {
  AfIds ids;
  std::string name, description;
  std::uint32_t server = kNoIndex;
  std::vector<std::uint32_t> rootElements, rootFrames;  // by name
  std::vector<std::uint32_t> allElements, allFrames;    // every one, by name
  std::vector<std::uint32_t> templates, categories;     // by name
};

struct AfServer {
  AfIds ids;
  std::string name, description;
  std::vector<std::uint32_t> databases;  // by name
};

class AfModel {
 public:
  std::vector<AfServer> servers;
  std::vector<AfDatabase> databases;
  std::vector<AfElement> elements;
  std::vector<AfFrame> frames;
  std::vector<AfAttribute> attributes;
  std::vector<AfElementTemplate> templates;
  std::vector<AfAttributeTemplate> attributeTemplates;
  std::vector<AfCategory> categories;

  const AfRef* findWebId(std::string_view webId) const;
  const AfRef* findPath(std::string_view path) const;  // ignoring case
  const AfIds& ids(AfRef ref) const;
  const AfNode& node(AfKind kind, std::uint32_t index) const {
    return kind == AfKind::Element ? static_cast<const AfNode&>(elements[index]) : frames[index];
  }
  // Whether template `t` is `name` or derives from it.
  bool templateIs(std::uint32_t t, std::string_view foldedName) const;

  // Registers an object's path (while the model is built); false when it is taken.
  bool addPath(std::string_view path, AfRef ref);
  // Fills the web ids and the indexes; after the vectors are complete.
  void index();

 private:
  // By the object's own GUID as its web ids write it (22 characters), and by folded path.
  std::unordered_map<std::string, AfRef> byGuid_, byPath_;
};

// Reads the scenario's "assetServers" member (grammar: scenario.h) against its data servers.
// Throws std::invalid_argument with "where: why" for a member it refuses.
std::shared_ptr<const AfModel> parseAssetServers(const rapidjson::Value& v, const std::string& where,
                                                 const Scenario& scenario, PiTime now,
                                                 const Zone& zone);

}  // namespace piwebsim
