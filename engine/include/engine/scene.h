#pragma once
// The scene: named objects with an active flag, a transform, ordered
// children and components. Objects and components are owned by their
// parent; everything else holds a Ref<T>, which reads as absent once its
// target is destroyed. Callbacks are run over a copy of the lists, so a
// callback may add or destroy objects.
//
// Objects outside the scene (templates held by an archive) get no
// callbacks; a copy of one into the scene is live and does.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#include <rapidjson/fwd.h>

#include "engine/errors.h"

namespace engine {

class Component;
class GameObject;
class Scene;

// Base of everything a Ref can point at: scene objects, components, assets.
class Object : public std::enable_shared_from_this<Object> {
 public:
  virtual ~Object() = default;
  bool destroyed() const { return destroyed_; }

  virtual std::string object_name() const = 0;
  // Our own kind names: "GameObject", "Camera", "Sprite", "TextAsset", ...
  virtual std::string_view kind_name() const = 0;
  // "name (Kind)", as log lines print an object.
  std::string printed_form() const;

 protected:
  Object() = default;
  // A copy is a new object: live, and owned by nobody yet.
  Object(const Object&) : std::enable_shared_from_this<Object>() {}
  Object& operator=(const Object&) { return *this; }
  void mark_destroyed() { destroyed_ = true; }

 private:
  bool destroyed_ = false;
};

template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  Ref(const std::shared_ptr<T>& target) : target_(target) {}
  Ref(T* target) {
    if (target) target_ = std::static_pointer_cast<T>(target->shared_from_this());
  }
  template <class U>
    requires std::is_convertible_v<U*, T*>
  Ref(const Ref<U>& other) : target_(other.lock()) {}

  // Null when never set, or when the target is gone or destroyed.
  T* get() const {
    std::shared_ptr<T> target = target_.lock();
    if (!target || target->destroyed()) return nullptr;
    return target.get();
  }
  std::shared_ptr<T> lock() const {
    std::shared_ptr<T> target = target_.lock();
    if (!target || target->destroyed()) return nullptr;
    return target;
  }
  explicit operator bool() const { return get() != nullptr; }
  T* operator->() const { return &**this; }
  T& operator*() const {
    T* target = get();
    if (!target) throw NullReferenceError("the object has been destroyed or was never set");
    return *target;
  }
  bool operator==(const Ref& other) const { return get() == other.get(); }

 private:
  std::weak_ptr<T> target_;
};

class Transform {
 public:
  explicit Transform(GameObject& owner) : owner_(owner) {}

  glm::vec3 local_position() const { return position_; }
  glm::quat local_rotation() const { return rotation_; }
  glm::vec3 local_scale() const { return scale_; }
  void set_local_position(glm::vec3 position) { position_ = position; }
  void set_local_rotation(glm::quat rotation) { rotation_ = rotation; }
  void set_local_scale(glm::vec3 scale) { scale_ = scale; }
  // Local Euler angles in degrees (z, then x, then y, as the editor shows
  // them), each in [0, 360).
  glm::vec3 local_euler_angles() const;
  void set_local_euler_angles(glm::vec3 euler_degrees);
  // Rotates by Euler angles in degrees about the object's own axes.
  void rotate(glm::vec3 euler_degrees);

  glm::mat4 local_matrix() const;
  glm::mat4 world_matrix() const;
  glm::vec3 world_position() const;
  glm::quat world_rotation() const;

  GameObject& owner() const { return owner_; }

 private:
  GameObject& owner_;
  glm::vec3 position_{0.0f};
  glm::quat rotation_{1.0f, 0.0f, 0.0f, 0.0f};
  glm::vec3 scale_{1.0f};
};

class GameObject final : public Object {
 public:
  explicit GameObject(std::string name);
  ~GameObject() override;

  const std::string& name() const { return name_; }
  void set_name(std::string name) { name_ = std::move(name); }
  std::string object_name() const override { return name_; }
  std::string_view kind_name() const override { return "GameObject"; }

  bool active_self() const { return active_; }
  bool active_in_hierarchy() const;
  // Runs enable or disable callbacks of the components that this changes.
  void set_active(bool active);

  Transform& transform() { return transform_; }
  const Transform& transform() const { return transform_; }

  GameObject* parent() const { return parent_; }
  const std::vector<std::shared_ptr<GameObject>>& children() const { return children_; }
  // The first direct child of that name.
  GameObject* find_child(std::string_view name) const;
  // The object at a path of child names below this one ("A/B"), or null.
  GameObject* find_path(std::string_view path) const;
  // Moves the object under parent (null: the scene root, or no parent for
  // an object outside the scene). keep_world keeps its world placement.
  // An object outside the scene moved under a live one comes to life; a
  // live object cannot move out of its scene, nor under itself.
  void set_parent(GameObject* parent, bool keep_world = true);

  // The scene the object lives in; null for objects outside any scene.
  Scene* scene() const { return scene_; }
  bool live() const { return scene_ != nullptr && !destroyed(); }

  const std::vector<std::shared_ptr<Component>>& components() const { return components_; }
  // Adds the component; on a live active object its creation and enable
  // callbacks run before this returns.
  Component& add_component(std::shared_ptr<Component> component);
  template <class T, class... Args>
  T& add_component(Args&&... args) {
    return static_cast<T&>(add_component(std::make_shared<T>(std::forward<Args>(args)...)));
  }
  // The first component that is a T and not destroyed, or null.
  template <class T>
  T* get_component() const {
    for (const auto& component : components_) {
      if (auto* typed = dynamic_cast<T*>(component.get()); typed && !component_destroyed(*component)) return typed;
    }
    return nullptr;
  }

  // A deep copy outside any scene: name, active flag, transform, components, children.
  std::shared_ptr<GameObject> clone_detached() const;

 private:
  friend class Scene;
  friend class Component;
  static bool component_destroyed(const Component& component);
  void attach_to_scene(Scene* scene);
  // Every component of the subtree that is not destroyed, in hierarchy order.
  void collect_components(std::vector<Component*>& out) const;
  void mark_tree_destroyed();
  void detach_from_parent();

  std::string name_;
  bool active_ = true;
  Transform transform_;
  GameObject* parent_ = nullptr;
  Scene* scene_ = nullptr;
  std::vector<std::shared_ptr<GameObject>> children_;
  std::vector<std::shared_ptr<Component>> components_;
};

// Fields of one component in a scene or template file.
class FieldSource {
 public:
  virtual ~FieldSource() = default;
  virtual bool has(std::string_view name) const = 0;
  virtual std::optional<std::string> text(std::string_view name) const = 0;
  virtual std::optional<double> number(std::string_view name) const = 0;
  virtual std::optional<bool> boolean(std::string_view name) const = 0;
  // A field {"ref": "Path/To/Object"}: the object at that hierarchy path
  // within the same file, or null.
  virtual GameObject* object(std::string_view name) const = 0;
  // The component's whole JSON object.
  virtual const rapidjson::Value& json() const = 0;
};

class Component : public Object {
 public:
  ~Component() override = default;

  // The owner's name; empty before the component is added.
  std::string object_name() const override;
  std::string_view kind_name() const override { return type_name(); }

  // Raises NullReferenceError before the component is added.
  GameObject& game_object() const;
  Transform& transform() const { return game_object().transform(); }

  bool enabled() const { return enabled_; }
  void set_enabled(bool enabled);
  // Enabled, on an active object in the scene, and not destroyed.
  bool active_and_enabled() const;

  // The "type" of the component in scene files.
  virtual std::string_view type_name() const = 0;
  // A copy of the component's fields, not yet on any object.
  virtual std::shared_ptr<Component> clone() const = 0;
  // Reads the component's fields; objects of the file all exist by then.
  virtual void load_fields(const FieldSource&) {}

 protected:
  Component() = default;
  // A copy keeps the fields and the enabled flag, not the owner or the lifecycle state.
  Component(const Component& other) : Object(other), enabled_(other.enabled_) {}
  Component& operator=(const Component&) = delete;

  // Engine callbacks, in the order the engine drives them.
  virtual void awake() {}
  virtual void on_enable() {}
  virtual void start() {}
  virtual void update() {}
  virtual void on_gui() {}
  virtual void on_disable() {}
  virtual void on_destroy() {}

 private:
  friend class GameObject;
  friend class Scene;
  GameObject* owner_ = nullptr;
  bool enabled_ = true;
  bool awoken_ = false;
  bool started_ = false;
  bool enable_called_ = false;  // on_enable ran and on_disable has not yet
};

// A field {"ref": "Path"} that must name an object carrying a T; a field
// that is not given stays unset. The error names owner.name and the kind.
template <class T>
Ref<T> component_field(const FieldSource& fields, std::string_view owner, std::string_view name,
                       std::string_view kind) {
  if (!fields.has(name)) return nullptr;
  GameObject* object = fields.object(name);
  T* component = object ? object->get_component<T>() : nullptr;
  if (!component) {
    throw FormatError(std::string(owner) + "." + std::string(name) + " must refer to an object with a " +
                      std::string(kind));
  }
  return Ref<T>(component);
}

using ComponentFactory = std::function<std::shared_ptr<Component>()>;
// Makes a component type known to scene and template files by its "type";
// a later registration of a name replaces the earlier one. The engine's own
// kinds are known from the start.
void register_component_type(std::string type_name, ComponentFactory factory);
// Null for a type nobody registered.
std::shared_ptr<Component> make_component(std::string_view type_name);

class Scene {
 public:
  Scene();
  ~Scene();
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  // A new live, active root object.
  GameObject& create_object(std::string name);
  const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }
  // Hierarchy path: "Canvas/Background" is the child "Background" of the
  // root object "Canvas"; the first object of each name is taken, active or
  // not. Null when nothing is there.
  GameObject* find(std::string_view path) const;
  // The first live, active and enabled component of a kind, in hierarchy order.
  template <class T>
  T* find_first_component() const {
    T* found = nullptr;
    visit_live([&](Component& component) {
      if (!found) found = dynamic_cast<T*>(&component);
    });
    return found;
  }
  // Copies an object (from the scene or a template) to a new live object at
  // the root, named original + "(Clone)"; its components' creation and
  // enable callbacks run.
  GameObject& instantiate(const GameObject& original);
  // Takes in a detached root (no parent, no scene) and brings it to life.
  GameObject& adopt(std::shared_ptr<GameObject> root);
  // Takes in every root first, then brings them to life in order, so that
  // a lookup from any of their callbacks sees all of them.
  void adopt(const std::vector<std::shared_ptr<GameObject>>& roots);
  // Disable and destroy callbacks run, then the object and everything under
  // it read as destroyed. An object outside the scene is only marked.
  void destroy(GameObject& object);
  // Destroys every root object.
  void clear();

  // Frame-loop hooks: start (before a component's first update), update; the GUI pass.
  void update();
  void gui();

 private:
  friend class GameObject;
  friend class Component;
  // Brings the components of a subtree in line with their state: creation
  // on first activity, enable and disable as that changes.
  static void sync(GameObject& root);
  void visit_live(const std::function<void(Component&)>& visitor) const;
  void gather_live(std::vector<Component*>& out) const;
  // The live components, gathered into the vector of the last pass.
  std::vector<Component*> take_scratch();

  // Marks a pass over a list of components as running.
  class PassScope {
   public:
    explicit PassScope(Scene& scene) : scene_(scene) { ++scene_.passes_; }
    ~PassScope() { --scene_.passes_; }
    PassScope(const PassScope&) = delete;
    PassScope& operator=(const PassScope&) = delete;

   private:
    Scene& scene_;
  };

  std::vector<std::shared_ptr<GameObject>> roots_;
  // Destroyed objects stay allocated until an update starts outside any
  // pass, so that a callback may destroy its own object, and the passes'
  // lists of plain pointers hold: nothing else frees a component.
  std::vector<std::shared_ptr<GameObject>> graveyard_;
  int passes_ = 0;
  // Kept from frame to frame: a pass allocates nothing once it has grown.
  std::vector<Component*> scratch_;
};

// Scene and template files (JSON). A file holds one object or an array of
// root objects: {"name", "active", "transform": {"position", "rotation"
// (Euler degrees), "scale"}, "rect": {"width", "height"}, "components": [
// {"type": ..., fields...}], "children": [...]}. A field {"ref": "A/B"}
// names an object of the same file by its path from the file's roots.
// Arrays and objects nest at most 100 levels deep. Bad files raise
// FormatError naming the origin and what is wrong (where, for bad JSON,
// by line and column).
std::vector<std::shared_ptr<GameObject>> parse_objects(std::string_view json, const std::string& origin);
// Loads a scene file's root objects into the scene, then brings them to life.
void load_scene_file(Scene& scene, const std::string& path);

}  // namespace engine
