#pragma once
// A host bridge for tests: answers like the player's Android host, records
// every call in order, and fails the member that the test names.

#include <set>
#include <string>
#include <vector>

#include "engine/host.h"

namespace halvo::testing {

class ScriptedHost final : public engine::HostBridge {
 public:
  // Permissions that has_permission answers true for.
  std::set<std::string> granted;
  // A class, field or method name whose call raises HostError.
  std::string failing_member;
  int version_code = 521;

  // "find_class NAME", "get_static_object ID.FIELD", "call_object ID.METHOD",
  // "get_int ID.FIELD", "has_permission NAME", "request_permission NAME".
  std::vector<std::string> calls;
  std::vector<std::string> requested;

  engine::HostObject find_class(const std::string& class_name) override;
  engine::HostObject get_static_object(const engine::HostObject& host_class, const std::string& field) override;
  engine::HostObject call_object(const engine::HostObject& object, const std::string& method) override;
  int get_int(const engine::HostObject& object, const std::string& field) override;
  bool has_permission(const std::string& permission) override;
  void request_permission(const std::string& permission) override;

 private:
  void record(const std::string& call, const std::string& member);
};

}  // namespace halvo::testing
