// Identifiers of simulated objects: GUIDs derived from names, so that every run of a scenario
// hands out the same ids, and web ids built from them.
#pragma once

#include <string>
#include <string_view>

namespace piwebsim {

// A name-based (SHA-1, version 5) GUID in lower-case 8-4-4-4-12 form. `kind` keeps objects of
// different kinds with the same name apart.
std::string nameBasedGuid(std::string_view kind, std::string_view name);

// Web id of a data server: "F1DS" and the GUID's bytes (mixed-endian, as GUIDs are stored)
// in URL-safe Base64. Clients treat web ids as opaque; only their stability matters.
std::string dataServerWebId(std::string_view guid);

}  // namespace piwebsim
