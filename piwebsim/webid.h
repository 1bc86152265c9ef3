// Identifiers of simulated objects: GUIDs derived from names, so that every run of a scenario
// hands out the same ids, and the web ids of data servers and points in each of the peer's
// types, written and read back.
//
//   std::string full = pointWebId(server.id, 7, "\\\\PISRV01\\Tank1.Level");
//   // "F1DP" + server GUID + point id + "PISRV01\TANK1.LEVEL", each in URL-safe Base64
//   std::optional<WebIdParts> parts = decodeWebId(full);  // parts->pointId == 7
//   std::string shortForm = *webIdAs(full, WebIdType::IdOnly);  // "I1DP" + GUID + id
//
// A web id is a type letter (F, I, P, L, D), the version '1', a two-letter marker of what it
// names (DS a data server, DP a point) and fields by type: Full the server GUID (22 characters),
// a point's id (6) and the name payload (the object's path without its leading "\\", in upper
// case, UTF-8, any length); IDOnly the GUID and id; PathOnly the payload; LocalIDOnly and
// DefaultIDOnly a point's id alone (nothing more for a data server). Every field is URL-safe
// Base64 without padding, GUIDs in their mixed-endian byte order, ids little-endian.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace piwebsim {

// A name-based (SHA-1, version 5) GUID in lower-case 8-4-4-4-12 form. `kind` keeps objects of
// different kinds with the same name apart.
std::string nameBasedGuid(std::string_view kind, std::string_view name);

enum class WebIdType { Full, IdOnly, PathOnly, LocalIdOnly, DefaultIdOnly };

// The webIdType query values: "Full", "IDOnly", "PathOnly", "LocalIDOnly", "DefaultIDOnly",
// ignoring case.
std::optional<WebIdType> webIdTypeFromName(std::string_view name);

// Web id of the data server with this GUID and name.
std::string dataServerWebId(std::string_view guid, std::string_view name,
                            WebIdType type = WebIdType::Full);
// Web id of a point; `path` is its "\\SERVER\name".
std::string pointWebId(std::string_view serverGuid, std::int32_t pointId, std::string_view path,
                       WebIdType type = WebIdType::Full);

// Web id of an asset object: the type letter, '1', its marker ("Em", "AbE", ...), then in Full
// and IDOnly the GUIDs, in Full and PathOnly the path payload (as a point's); LocalIDOnly and
// DefaultIDOnly are written Full.
std::string afWebId(WebIdType type, std::string_view marker,
                    std::initializer_list<std::string_view> guids, std::string_view path);

// The text of a web id's name payload (URL-safe Base64, UTF-8); nothing when it is not one.
std::optional<std::string> webIdPayload(std::string_view payload);

enum class WebIdKind { DataServer, Point };

// What a web id says.
struct WebIdParts {
  WebIdType type = WebIdType::Full;
  WebIdKind kind = WebIdKind::Point;
  std::string serverGuid;              // lower-case 8-4-4-4-12; empty when the type has none
  std::optional<std::int32_t> pointId;  // points of Full, IDOnly, LocalIDOnly, DefaultIDOnly
  std::string path;  // the payload, "SERVER" or "SERVER\NAME" in upper case; empty when none
};

// The parts of a web id of a data server or point; nothing for any other text (another marker
// or version, a field of the wrong width, characters outside URL-safe Base64, a payload that is
// not UTF-8 or, for points, has no "\").
std::optional<WebIdParts> decodeWebId(std::string_view webId);

// The same object's web id in another type; nothing when `webId` does not decode or lacks a
// field the type needs (a PathOnly one has no ids to give).
std::optional<std::string> webIdAs(std::string_view webId, WebIdType type);

}  // namespace piwebsim
