#pragma once
// A script behaviour: the scene-file component
//   {"type": "script", "class": "Module.Class", "fields": {...}}
// When its object comes to life it looks up the class (a table of the loaded
// module), makes an instance table whose fields are the file's fields plus
// gameObject, and runs the class's callbacks Awake, OnEnable, Start, Update,
// OnGUI and OnDisable as coroutines (each call its own), so they can await.
// A field {"ref": "Path"} is the scene object at that hierarchy path when
// the behaviour wakes, or nil.
//
// A class that is not loaded when the behaviour wakes gives a missing-script
// component: one warning line, and nothing runs.

#include <memory>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

#include "engine/scene.h"

struct lua_State;

namespace engine {

class ScriptBehaviour final : public Component {
 public:
  ScriptBehaviour() = default;
  explicit ScriptBehaviour(std::string class_name) : class_name_(std::move(class_name)) {}
  ~ScriptBehaviour() override;

  std::string_view type_name() const override { return "script"; }
  std::shared_ptr<Component> clone() const override;
  void load_fields(const FieldSource& fields) override;

  const std::string& class_name() const { return class_name_; }
  // Woke while its class was not loaded.
  bool missing() const { return missing_; }
  // Pushes the instance table, or nil before the behaviour woke.
  void push_instance(lua_State* L) const;

 protected:
  void awake() override;
  void on_enable() override;
  void start() override;
  void update() override;
  void on_gui() override;
  void on_disable() override;

 private:
  // A copy takes the class, the file's fields and the enabled flag.
  ScriptBehaviour(const ScriptBehaviour& other)
      : Component(other), class_name_(other.class_name_), fields_(other.fields_) {}
  void run(int callback);

  std::string class_name_;
  // The file's "fields" object, shared by copies.
  std::shared_ptr<const rapidjson::Document> fields_;
  std::weak_ptr<void> runtime_alive_;
  lua_State* L_ = nullptr;
  // Registry reference of {instance, Awake, OnEnable, Start, Update, OnGUI, OnDisable}.
  int callbacks_ref_ = -2;  // LUA_NOREF
  bool missing_ = false;
};

}  // namespace engine
