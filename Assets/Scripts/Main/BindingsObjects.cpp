// Object handles: components and assets as userdata holding a Ref, with the
// members of their kind; scene objects go to the engine's own handles.

#include <string>
#include <string_view>

#include "Bindings.h"

#include <type_traits>
#include "engine/assets.h"
#include "engine/errors.h"
#include "engine/scene.h"
#include "engine/script_bindings.h"

namespace bindings {

namespace {

struct ObjectHandle {
  engine::Ref<engine::Object> object;
  std::string name;  // for the message once the object is gone
  std::string kind;
};

}  // namespace

template <>
inline constexpr const char* kType<ObjectHandle> = "Object";

namespace {

engine::Object& Live(lua_State* L, const ObjectHandle& handle) {
  engine::Object* object = handle.object.get();
  if (!object) luaL_error(L, "%s", GoneText(handle.kind, handle.name).c_str());
  return *object;
}

int ObjectLive(lua_State* L) {
  lua_pushboolean(L, static_cast<bool>(Check<ObjectHandle>(L, 1).object));
  return 1;
}

int ObjectName(lua_State* L) {
  PushField(L, CheckLiveObject(L, 1).object_name());
  return 1;
}

int ObjectKind(lua_State* L) {
  PushField(L, std::string(CheckLiveObject(L, 1).kind_name()));
  return 1;
}

engine::Component& CheckComponent(lua_State* L) { return CheckObjectAs<engine::Component>(L, 1, "component"); }

int ComponentGameObject(lua_State* L) {
  engine::script::push_object(L, &CheckComponent(L).game_object());
  return 1;
}

int ComponentEnabled(lua_State* L) {
  lua_pushboolean(L, CheckComponent(L).enabled());
  return 1;
}

int ComponentSetEnabled(lua_State* L) {
  engine::Component& component = CheckComponent(L);
  luaL_checktype(L, 2, LUA_TBOOLEAN);
  component.set_enabled(lua_toboolean(L, 2));
  return 0;
}

engine::TextAsset& CheckTextAsset(lua_State* L) { return CheckObjectAs<engine::TextAsset>(L, 1, "TextAsset"); }

int TextAssetText(lua_State* L) {
  PushField(L, CheckTextAsset(L).text());
  return 1;
}

int TextAssetBytes(lua_State* L) {
  engine::script::push_value(L, CheckTextAsset(L).bytes());
  return 1;
}

engine::Texture2D& CheckTexture(lua_State* L) { return CheckObjectAs<engine::Texture2D>(L, 1, "Texture2D"); }

int TextureWidth(lua_State* L) {
  lua_pushinteger(L, CheckTexture(L).width());
  return 1;
}

int TextureHeight(lua_State* L) {
  lua_pushinteger(L, CheckTexture(L).height());
  return 1;
}

template <class T>
bool Is(engine::Object& object) {
  if constexpr (std::is_same_v<T, engine::Object>) {
    (void)object;
    return true;
  } else {
    return dynamic_cast<T*>(&object) != nullptr;
  }
}

constexpr luaL_Reg kObjectMethods[] = {
    {"live", ObjectLive}, {"name", ObjectName}, {"kind", ObjectKind}, {nullptr, nullptr}};
constexpr luaL_Reg kComponentMethods[] = {{"game_object", ComponentGameObject},
                                          {"enabled", ComponentEnabled},
                                          {"set_enabled", ComponentSetEnabled},
                                          {nullptr, nullptr}};
constexpr luaL_Reg kTextAssetMethods[] = {{"text", TextAssetText}, {"bytes", TextAssetBytes}, {nullptr, nullptr}};
constexpr luaL_Reg kTextureMethods[] = {{"width", TextureWidth}, {"height", TextureHeight}, {nullptr, nullptr}};

const Facet kObjectFacet{Is<engine::Object>, nullptr, kObjectMethods};
const Facet kComponentFacet{Is<engine::Component>, nullptr, kComponentMethods};
const Facet kTextAssetFacet{Is<engine::TextAsset>, nullptr, kTextAssetMethods};
const Facet kTextureFacet{Is<engine::Texture2D>, nullptr, kTextureMethods};

const Facet* const kFacets[] = {&kObjectFacet,  &kComponentFacet,    &kTextAssetFacet,
                                &kTextureFacet, &kNativeExternFacet, &kLoadDllFacet};

lua_CFunction FindMethod(const luaL_Reg* methods, std::string_view name) {
  for (const luaL_Reg* method = methods; method && method->name; ++method) {
    if (name == method->name) return method->func;
  }
  return nullptr;
}

// The field of that name among the facets of object, with its facet.
const Member* FindField(engine::Object& object, std::string_view key) {
  for (const Facet* facet : kFacets) {
    if (!facet->applies(object)) continue;
    if (const Member* field = FindMember(facet->fields, key)) return field;
  }
  return nullptr;
}

void QualifyKey(lua_State* L, const ObjectHandle& handle, const Member& field) {
  lua_pushfstring(L, "%s.%s", handle.kind.c_str(), field.name);
  lua_replace(L, 2);
}

int ObjectIndex(lua_State* L) {
  const ObjectHandle& handle = Check<ObjectHandle>(L, 1);
  const std::string key = CheckText(L, 2);
  if (key == "live") {
    engine::script::push_function(L, ObjectLive);
    return 1;
  }
  engine::Object& object = Live(L, handle);
  if (const Member* field = FindField(object, key)) {
    QualifyKey(L, handle, *field);
    lua_settop(L, 2);
    return field->get(L);
  }
  for (const Facet* facet : kFacets) {
    if (!facet->applies(object)) continue;
    if (lua_CFunction method = FindMethod(facet->methods, key)) {
      engine::script::push_function(L, method);
      return 1;
    }
  }
  return luaL_error(L, "%s has no member '%s'", handle.kind.c_str(), key.c_str());
}

int ObjectNewIndex(lua_State* L) {
  const ObjectHandle& handle = Check<ObjectHandle>(L, 1);
  const std::string key = CheckText(L, 2);
  const Member* field = FindField(Live(L, handle), key);
  if (!field) return luaL_error(L, "%s has no member '%s' that can be written", handle.kind.c_str(), key.c_str());
  if (!field->set) return luaL_error(L, "%s.%s is read-only", handle.kind.c_str(), field->name);
  QualifyKey(L, handle, *field);
  lua_settop(L, 3);
  return field->set(L);
}

int ObjectText(lua_State* L) {
  const ObjectHandle& handle = Check<ObjectHandle>(L, 1);
  if (engine::Object* object = handle.object.get()) {
    PushField(L, object->printed_form());
  } else {
    lua_pushfstring(L, "%s (destroyed %s)", handle.name.c_str(), handle.kind.c_str());
  }
  return 1;
}

}  // namespace

std::string GoneText(std::string_view kind, std::string_view name) {
  return "the " + std::string(kind) + " '" + std::string(name) + "' has been destroyed";
}

void PushObject(lua_State* L, const std::shared_ptr<engine::Object>& object) {
  if (!object || object->destroyed()) {
    lua_pushnil(L);
  } else if (auto* scene_object = dynamic_cast<engine::GameObject*>(object.get())) {
    engine::script::push_object(L, scene_object);
  } else {
    Push(L, ObjectHandle{engine::Ref<engine::Object>(object), object->object_name(), std::string(object->kind_name())},
         object.get());
  }
}

engine::Object& CheckLiveObject(lua_State* L, int index) { return Live(L, Check<ObjectHandle>(L, index)); }

void RegisterObjects(lua_State* L) {
  RegisterType<ObjectHandle>(L, {.index = ObjectIndex, .newindex = ObjectNewIndex, .tostring = ObjectText});
}

}  // namespace bindings
