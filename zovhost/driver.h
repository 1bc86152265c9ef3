// An engine module driven as the host drives it: started through its module record, libraries
// assigned with their LIBNAME options through the token services, directory listings, member
// requests, deassignment and termination. Codes the engine answers with are issued as the host
// issues them, so they reach the log with their messages.
//
//   zov::EngineDriver pi(host);
//   pi.start("zovpeng");
//   std::string shown;
//   pi.assign("x", "SRV1", "defer=yes", &shown);
//   zov::Listing listing;
//   pi.listDirectory("x", &listing);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/engine.h"

namespace zov {

class Host;

// One member of a directory listing.
struct ListedMember {
  std::string name;                     // as the engine handed it out
  std::string type;                     // 8 bytes, blank-padded
  std::vector<std::string> attributes;  // values without their padding, in description order
};

struct Listing {
  std::vector<std::string> labels;      // the attribute descriptions' labels
  std::vector<ListedMember> members;
};

class EngineDriver {
 public:
  explicit EngineDriver(Host& host);
  ~EngineDriver();  // deassigns what is still assigned, terminates, unloads
  EngineDriver(const EngineDriver&) = delete;
  EngineDriver& operator=(const EngineDriver&) = delete;

  // Loads the engine module and calls the entry its module record names; withBridge false
  // asks for a start without bridge.
  uint32_t start(const std::string& module, bool withBridge = true);
  uint32_t terminate();
  bool started() const { return instance_ != nullptr; }
  const EngineVector* vector() const { return vector_; }
  void* instance() const { return instance_; }

  // The LIBNAME statement: each option through yhelpar, then yhelasg with the path (empty for
  // none). *shown receives the physical name the engine hands back.
  uint32_t assign(const std::string& libref, const std::string& path, const std::string& options,
                  std::string* shown);
  uint32_t deassign(const std::string& libref);
  const std::vector<std::string>& assigned() const { return assigned_; }

  // ydedopn, ydedrd until the end, ydedcls.
  uint32_t listDirectory(const std::string& libref, Listing* listing);
  // ydexist: 0 when the member exists, 0x403809 when not.
  uint32_t exists(const std::string& libref, const std::string& member);
  uint32_t remove(const std::string& libref, const std::string& member);
  uint32_t rename(const std::string& libref, const std::string& member, const std::string& newName);

  // The host's libref request of a library, and a member request of it; a long member name
  // points into member, which must outlive the request.
  LibrefRequest librefRequest(const std::string& libref);
  void fillMemberRequest(const std::string& libref, const std::string& member, MemberRequest* out);

 private:
  template <class Fn>
  Fn routine(EngineSlot slot) const;
  // A failure code is issued; answers and successes are not.
  uint32_t report(uint32_t code);

  Host& host_;
  void* module_ = nullptr;
  EngineVector* vector_ = nullptr;
  void* instance_ = nullptr;
  std::vector<std::string> assigned_;   // librefs in the order they were assigned
};

}  // namespace zov
