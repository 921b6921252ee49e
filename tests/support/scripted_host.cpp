#include "scripted_host.h"

namespace halvo::testing {

void ScriptedHost::record(const std::string& call, const std::string& member) {
  calls.push_back(call);
  if (member == failing_member) throw engine::HostError("scripted failure of '" + member + "'");
}

engine::HostObject ScriptedHost::find_class(const std::string& class_name) {
  record("find_class " + class_name, class_name);
  return {class_name};
}

engine::HostObject ScriptedHost::get_static_object(const engine::HostObject& host_class, const std::string& field) {
  record("get_static_object " + host_class.id + "." + field, field);
  return {field};
}

engine::HostObject ScriptedHost::call_object(const engine::HostObject& object, const std::string& method) {
  record("call_object " + object.id + "." + method, method);
  return {method + "()"};
}

int ScriptedHost::get_int(const engine::HostObject& object, const std::string& field) {
  record("get_int " + object.id + "." + field, field);
  return version_code;
}

bool ScriptedHost::has_permission(const std::string& permission) {
  record("has_permission " + permission, permission);
  return granted.count(permission) > 0;
}

void ScriptedHost::request_permission(const std::string& permission) {
  record("request_permission " + permission, permission);
  requested.push_back(permission);
}

}  // namespace halvo::testing
