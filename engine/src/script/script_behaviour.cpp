#include "engine/script_behaviour.h"

#include <array>
#include <string>

#include "engine/errors.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "script_internal.h"

namespace engine {

namespace {

// In the order of the callbacks table's slots 2 to 7; slot 1 is the instance.
constexpr std::array<const char*, 6> kCallbacks{"Awake", "OnEnable", "Start", "Update", "OnGUI", "OnDisable"};
enum Callback { kAwake, kOnEnable, kStart, kUpdate, kOnGui, kOnDisable };

std::string hierarchy_path(const GameObject& object) {
  std::string path = object.name();
  for (const GameObject* parent = object.parent(); parent; parent = parent->parent()) {
    path = parent->name() + "/" + path;
  }
  return path;
}

bool is_reference(const rapidjson::Value& value) {
  if (!value.IsObject() || value.MemberCount() != 1) return false;
  auto ref = value.FindMember("ref");
  return ref != value.MemberEnd() && ref->value.IsString();
}

// Recursive: scene and template files bound their nesting when parsed.
void push_field(lua_State* L, const rapidjson::Value& value) {
  luaL_checkstack(L, 3, "the fields nest too deep");
  if (value.IsNull()) {
    lua_pushnil(L);
  } else if (value.IsBool()) {
    lua_pushboolean(L, value.GetBool());
  } else if (value.IsInt64()) {
    lua_pushinteger(L, value.GetInt64());
  } else if (value.IsNumber()) {
    lua_pushnumber(L, value.GetDouble());
  } else if (value.IsString()) {
    lua_pushlstring(L, value.GetString(), value.GetStringLength());
  } else if (value.IsArray()) {
    lua_createtable(L, static_cast<int>(value.Size()), 0);
    lua_Integer index = 0;
    for (const auto& item : value.GetArray()) {
      push_field(L, item);
      lua_rawseti(L, -2, ++index);
    }
  } else if (is_reference(value)) {
    const rapidjson::Value& path = value.FindMember("ref")->value;
    script::push_object(L, player().scene().find(std::string_view(path.GetString(), path.GetStringLength())));
  } else {
    lua_createtable(L, 0, static_cast<int>(value.MemberCount()));
    for (const auto& member : value.GetObject()) {
      lua_pushlstring(L, member.name.GetString(), member.name.GetStringLength());
      push_field(L, member.value);
      lua_rawset(L, -3);
    }
  }
}

struct Wake {
  GameObject* object;
  const rapidjson::Document* fields;
};

// Protected: (class, Wake*) -> {instance, Awake, OnEnable, ...}.
int make_instance(lua_State* L) {
  const auto* wake = static_cast<const Wake*>(lua_touserdata(L, 2));
  lua_createtable(L, 1 + static_cast<int>(kCallbacks.size()), 0);
  const int callbacks = lua_gettop(L);
  lua_newtable(L);
  const int instance = lua_gettop(L);
  lua_createtable(L, 0, 1);
  lua_pushvalue(L, 1);
  lua_setfield(L, -2, "__index");
  lua_setmetatable(L, instance);
  if (wake->fields) {
    for (const auto& member : wake->fields->GetObject()) {
      lua_pushlstring(L, member.name.GetString(), member.name.GetStringLength());
      push_field(L, member.value);
      lua_rawset(L, instance);
    }
  }
  lua_pushliteral(L, "gameObject");
  script::push_object(L, wake->object);
  lua_rawset(L, instance);
  lua_pushvalue(L, instance);
  lua_rawseti(L, callbacks, 1);
  // Looked up once, through the class's own metatables if it has any.
  for (std::size_t i = 0; i < kCallbacks.size(); ++i) {
    if (lua_getfield(L, instance, kCallbacks[i]) == LUA_TFUNCTION) {
      lua_rawseti(L, callbacks, static_cast<lua_Integer>(i) + 2);
    } else {
      lua_pop(L, 1);
    }
  }
  lua_settop(L, callbacks);
  return 1;
}

}  // namespace

ScriptBehaviour::~ScriptBehaviour() {
  if (callbacks_ref_ != LUA_NOREF && !runtime_alive_.expired()) luaL_unref(L_, LUA_REGISTRYINDEX, callbacks_ref_);
}

std::shared_ptr<Component> ScriptBehaviour::clone() const {
  return std::shared_ptr<ScriptBehaviour>(new ScriptBehaviour(*this));
}

void ScriptBehaviour::load_fields(const FieldSource& fields) {
  std::optional<std::string> name = fields.text("class");
  if (!name || name->empty()) throw FormatError("a script component needs a text \"class\" (\"Module.Class\")");
  class_name_ = std::move(*name);
  const rapidjson::Value& json = fields.json();
  auto found = json.FindMember("fields");
  if (found == json.MemberEnd()) return;
  if (!found->value.IsObject()) throw FormatError("\"fields\" of a script component must be a JSON object");
  auto copy = std::make_shared<rapidjson::Document>();
  copy->CopyFrom(found->value, copy->GetAllocator());
  fields_ = std::move(copy);
}

void ScriptBehaviour::push_instance(lua_State* L) const {
  if (callbacks_ref_ == LUA_NOREF || runtime_alive_.expired()) {
    lua_pushnil(L);
    return;
  }
  lua_rawgeti(L, LUA_REGISTRYINDEX, callbacks_ref_);
  lua_rawgeti(L, -1, 1);
  lua_remove(L, -2);
}

void ScriptBehaviour::awake() {
  ScriptRuntime& runtime = player().script();
  L_ = runtime.state();
  runtime_alive_ = runtime.impl().alive;
  lua_State* L = L_;
  if (!lua_checkstack(L, 6)) throw ScriptError(class_name_ + ": no stack room to wake the behaviour");
  const int top = lua_gettop(L);

  const std::size_t dot = class_name_.find('.');
  bool found = false;
  if (dot != std::string::npos && dot > 0 && dot + 1 < class_name_.size()) {
    script::push_module(L, std::string_view(class_name_).substr(0, dot));
    if (lua_istable(L, -1)) {
      const std::string class_key = class_name_.substr(dot + 1);
      lua_pushlstring(L, class_key.data(), class_key.size());
      found = lua_rawget(L, -2) == LUA_TTABLE;
    }
  }
  if (!found) {
    lua_settop(L, top);
    missing_ = true;
    runtime.player().log().write(LogLevel::Warning, "The class \"" + class_name_ +
                                                        "\" of the script component on \"" +
                                                        hierarchy_path(game_object()) +
                                                        "\" is not loaded: the component does nothing");
    return;
  }

  Wake wake{&game_object(), fields_.get()};
  lua_pushcfunction(L, make_instance);
  lua_insert(L, -2);
  lua_pushlightuserdata(L, &wake);
  if (lua_pcall(L, 2, 1, 0) != LUA_OK) {
    const std::string message = script::internal::error_text(L);
    lua_settop(L, top);
    runtime.player().log().write(LogLevel::Exception, class_name_ + ": the behaviour cannot be made: " + message);
    return;
  }
  callbacks_ref_ = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_settop(L, top);
  run(kAwake);
}

void ScriptBehaviour::on_enable() { run(kOnEnable); }
void ScriptBehaviour::start() { run(kStart); }
void ScriptBehaviour::update() { run(kUpdate); }
void ScriptBehaviour::on_gui() { run(kOnGui); }
void ScriptBehaviour::on_disable() { run(kOnDisable); }

void ScriptBehaviour::run(int callback) {
  if (callbacks_ref_ == LUA_NOREF || runtime_alive_.expired()) return;
  lua_State* L = L_;
  if (!lua_checkstack(L, 3)) throw ScriptError(class_name_ + ": no stack room to run a callback");
  lua_rawgeti(L, LUA_REGISTRYINDEX, callbacks_ref_);
  if (lua_rawgeti(L, -1, callback + 2) != LUA_TFUNCTION) {
    lua_pop(L, 2);
    return;
  }
  lua_rawgeti(L, -2, 1);
  lua_remove(L, -3);
  script::start_coroutine(L, 1, class_name_ + "." + kCallbacks[static_cast<std::size_t>(callback)]);
}

namespace script::internal {

void register_behaviour_type() {
  register_component_type("script", [] { return std::make_shared<ScriptBehaviour>(); });
}

}  // namespace script::internal
}  // namespace engine
