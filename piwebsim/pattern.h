// Path patterns of routes and faults: "/piwebapi/dataservers/{webId}/points", where {name}
// stands for one segment and a final "*" for whatever follows.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace piwebsim {

bool isValidPattern(std::string_view pattern);

// Whether the decoded path fits; the {name} segments land in *params when given. A trailing
// '/' on the path is ignored, as the peer does.
bool matchPattern(std::string_view pattern, std::string_view path,
                  std::map<std::string, std::string>* params = nullptr);

}  // namespace piwebsim
