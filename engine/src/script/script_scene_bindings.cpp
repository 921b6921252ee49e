// Scene objects for the loaded code: engine.scene and the methods of an
// object, which is a userdata holding a Ref to it.

#include <new>
#include <string>

#include "engine/components.h"
#include "engine/player.h"
#include "engine/scene.h"
#include "engine/script.h"
#include "engine/script_bindings.h"
#include "script_internal.h"

namespace engine::script {

namespace {

constexpr const char* kObjectType = "engine.GameObject";

// Lives in memory that Lua owns: push_object builds it in place and collect destroys it. The name
// is a copy from the time of the push, renewed only when this same handle renames the object.
struct Handle {
  Ref<GameObject> object;
  std::string name;  // for the message once the object is gone
};

// Takes handles of destroyed objects too; methods that need the object itself go through
// check_object, which raises an error for those.
Handle& check_handle(lua_State* L, int index) { return *static_cast<Handle*>(luaL_checkudata(L, index, kObjectType)); }

int collect(lua_State* L) {
  // Lua frees the block but knows no destructors, so the Ref and the string are released here.
  static_cast<Handle*>(lua_touserdata(L, 1))->~Handle();
  return 0;
}

// push_object makes a new userdata on each call, so two finds of one object give separate values
// that are equal only through this. As table keys they stay distinct.
int equal(lua_State* L) {
  lua_pushboolean(L, check_handle(L, 1).object.lock() == check_handle(L, 2).object.lock());
  return 1;
}

int text_form(lua_State* L) {
  const Handle& handle = check_handle(L, 1);
  lua_pushstring(L, (handle.name + (handle.object ? " (GameObject)" : " (destroyed GameObject)")).c_str());
  return 1;
}

int object_live(lua_State* L) {
  lua_pushboolean(L, static_cast<bool>(check_handle(L, 1).object));
  return 1;
}

int object_name(lua_State* L) {
  push_value(L, check_object(L, 1).name());
  return 1;
}

int object_set_name(lua_State* L) {
  GameObject& object = check_object(L, 1);
  object.set_name(luaL_checkstring(L, 2));
  check_handle(L, 1).name = object.name();
  return 0;
}

int object_active(lua_State* L) {
  lua_pushboolean(L, check_object(L, 1).active_self());
  return 1;
}

int object_active_in_hierarchy(lua_State* L) {
  lua_pushboolean(L, check_object(L, 1).active_in_hierarchy());
  return 1;
}

int object_set_active(lua_State* L) {
  GameObject& object = check_object(L, 1);
  // A call without an argument is refused; otherwise it would read as false and switch the object
  // off. An explicit nil does count as false.
  luaL_checkany(L, 2);
  object.set_active(lua_toboolean(L, 2));
  return 0;
}

int object_parent(lua_State* L) {
  push_object(L, check_object(L, 1).parent());
  return 1;
}

int object_children(lua_State* L) {
  const auto& children = check_object(L, 1).children();
  lua_createtable(L, static_cast<int>(children.size()), 0);
  lua_Integer index = 0;
  for (const auto& child : children) {
    // push_object would give nil here and leave a hole in the list. The index moves only for
    // children that are kept, so with the second of three destroyed the result has entries 1 and
    // 2.
    if (child->destroyed()) continue;
    push_object(L, child.get());
    lua_rawseti(L, -2, ++index);
  }
  return 1;
}

int object_find(lua_State* L) {
  push_object(L, check_object(L, 1).find_path(luaL_checkstring(L, 2)));
  return 1;
}

Text& text_of(lua_State* L, GameObject& object) {
  Text* text = object.get_component<Text>();
  // Does not return, so the dereference below is reached only with a component.
  if (!text) luaL_error(L, "the scene object '%s' has no Text", object.name().c_str());
  return *text;
}

int object_text(lua_State* L) {
  push_value(L, text_of(L, check_object(L, 1)).text());
  return 1;
}

int object_set_text(lua_State* L) {
  std::size_t size = 0;
  const char* text = luaL_checklstring(L, 2, &size);
  text_of(L, check_object(L, 1)).set_text(std::string(text, size));
  return 0;
}

constexpr luaL_Reg kObjectMethods[] = {
    {"live", object_live},
    {"name", object_name},
    {"set_name", object_set_name},
    {"active", object_active},
    {"active_in_hierarchy", object_active_in_hierarchy},
    {"set_active", object_set_active},
    {"parent", object_parent},
    {"children", object_children},
    {"find", object_find},
    {"text", object_text},
    {"set_text", object_set_text},
    {nullptr, nullptr},
};

int scene_find(lua_State* L) {
  push_object(L, runtime_of(L).player().scene().find(luaL_checkstring(L, 1)));
  return 1;
}

int scene_create(lua_State* L) {
  push_object(L, &runtime_of(L).player().scene().create_object(luaL_checkstring(L, 1)));
  return 1;
}

int scene_destroy(lua_State* L) {
  runtime_of(L).player().scene().destroy(check_object(L, 1));
  return 0;
}

constexpr luaL_Reg kScene[] = {
    {"find", scene_find}, {"create", scene_create}, {"destroy", scene_destroy}, {nullptr, nullptr}};

}  // namespace

void push_object(lua_State* L, GameObject* object) {
  // Lua code sees a null or destroyed object as nil, so find and parent need no check of their
  // own.
  if (!object || object->destroyed()) {
    lua_pushnil(L);
    return;
  }
  // Built before the metatable is set, so that __gc cannot meet a block with no Handle in it.
  new (lua_newuserdatauv(L, sizeof(Handle), 0)) Handle{Ref<GameObject>(object), object->name()};
  luaL_setmetatable(L, kObjectType);
}

GameObject& check_object(lua_State* L, int index) {
  Handle& handle = check_handle(L, index);
  GameObject* object = handle.object.get();
  if (!object) luaL_error(L, "the scene object '%s' has been destroyed", handle.name.c_str());
  return *object;
}

namespace internal {

void open_scene_bindings(lua_State* L) {
  luaL_newmetatable(L, kObjectType);
  // __gc must be in the metatable before a userdata first gets it, or Lua does not mark that
  // userdata for finalization.
  lua_pushcfunction(L, collect);
  lua_setfield(L, -2, "__gc");
  lua_pushcfunction(L, equal);
  lua_setfield(L, -2, "__eq");
  lua_pushcfunction(L, text_form);
  lua_setfield(L, -2, "__tostring");
  lua_newtable(L);
  set_guarded_functions(L, kObjectMethods);
  lua_setfield(L, -2, "__index");
  // Brings the caller's engine table back to the top, where the scene table is stored into it
  // below.
  lua_pop(L, 1);

  lua_newtable(L);
  set_guarded_functions(L, kScene);
  lua_setfield(L, -2, "scene");
}

}  // namespace internal
}  // namespace engine::script
