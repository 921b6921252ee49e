/*
 * Maintains the tree of game objects: lookup, activation, moving, cloning and destruction marks.
 * Parents own their children through shared pointers and a scene owns its roots, while parent_ and
 * scene_ are plain back pointers that must change together with those lists. Changes to a live
 * object end in Scene::sync(), after the tree is consistent again. Destruction here only sets
 * marks, so lookups, cloning and component collection skip marked entries that are still in the
 * lists.
 */
#include <algorithm>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtx/matrix_decompose.hpp>

#include "engine/scene.h"

namespace engine {

std::string Object::printed_form() const { return object_name() + " (" + std::string(kind_name()) + ")"; }

GameObject::GameObject(std::string name) : name_(std::move(name)), transform_(*this) {}

GameObject::~GameObject() = default;

// One inactive ancestor is enough to make the whole subtree inactive, whatever the objects' own
// flags say.
bool GameObject::active_in_hierarchy() const {
  for (const GameObject* object = this; object; object = object->parent_) {
    if (!object->active_) return false;
  }
  return true;
}

void GameObject::set_active(bool active) {
  if (active_ == active) return;
  active_ = active;
  if (live()) Scene::sync(*this);
}

// Searches direct children only and returns the first match, so of two children with the same name
// the earlier one is found.
GameObject* GameObject::find_child(std::string_view name) const {
  for (const auto& child : children_) {
    if (!child->destroyed() && child->name_ == name) return child.get();
  }
  return nullptr;
}

GameObject* GameObject::find_path(std::string_view path) const {
  const GameObject* object = this;
  // "a/b" looks up "a", then "b" below it. An empty path returns this object, a trailing slash
  // changes nothing, and a missing step ends the walk with null.
  while (object && !path.empty()) {
    std::size_t slash = path.find('/');
    object = object->find_child(path.substr(0, slash));
    path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
  }
  return const_cast<GameObject*>(object);
}

void GameObject::set_parent(GameObject* parent, bool keep_world) {
  // A live object without a parent is a root already.
  if (parent == parent_) return;
  // Walking up from the new parent also catches the object itself, as a cycle would make every
  // upward walk endless. All checks come before the first change, so a refused move leaves the
  // tree as it was.
  for (const GameObject* ancestor = parent; ancestor; ancestor = ancestor->parent_) {
    if (ancestor == this) throw Error("cannot move \"" + name_ + "\" under itself");
  }
  if (destroyed() || (parent && parent->destroyed())) throw NullReferenceError("the object has been destroyed");
  // Without a new parent the object stays in its own scene, as a root.
  Scene* target_scene = parent ? parent->scene_ : scene_;
  if (scene_ && target_scene != scene_) {
    throw Error("cannot move the live object \"" + name_ + "\" out of its scene");
  }
  // Must be taken before detaching, as the world matrix depends on the old parent.
  glm::mat4 world = transform_.world_matrix();
  // Detaching erases the owning pointer from the parent's list or the roots. This one keeps the
  // object alive until it is in its new list.
  std::shared_ptr<GameObject> self = std::static_pointer_cast<GameObject>(shared_from_this());
  detach_from_parent();
  parent_ = parent;
  if (parent) {
    parent->children_.push_back(self);
  } else if (target_scene) {
    target_scene->roots_.push_back(self);
  }
  if (keep_world) {
    // With the parent at x 10 and the object at world x 12, both unrotated and unscaled, the local
    // x becomes 2.
    glm::mat4 local = parent ? glm::inverse(parent->transform_.world_matrix()) * world : world;
    glm::vec3 scale, translation, skew;
    glm::vec4 perspective;
    glm::quat rotation;
    // A matrix that cannot be decomposed leaves the local values as they were. Skew is dropped,
    // since the transform stores only position, rotation and scale.
    if (glm::decompose(local, scale, rotation, translation, skew, perspective)) {
      transform_.set_local_position(translation);
      transform_.set_local_rotation(glm::normalize(rotation));
      transform_.set_local_scale(scale);
    }
  }
  if (target_scene) {
    // The whole subtree gets its scene pointer before the sync.
    attach_to_scene(target_scene);
    Scene::sync(*this);
  }
}

Component& GameObject::add_component(std::shared_ptr<Component> component) {
  if (!component) throw NullReferenceError("no component to add");
  if (component->owner_) throw Error("the component already belongs to \"" + component->owner_->name_ + "\"");
  component->owner_ = this;
  // The pointer is copied, not moved, because the return below still uses it. The list keeps the
  // returned reference valid.
  components_.push_back(component);
  if (live()) Scene::sync(*this);
  return *component;
}

bool GameObject::component_destroyed(const Component& component) { return component.destroyed(); }

// Builds a copy of the subtree without placing it in a scene. Destroyed components and children
// are left out, and the name is taken over unchanged.
std::shared_ptr<GameObject> GameObject::clone_detached() const {
  auto copy = std::make_shared<GameObject>(name_);
  copy->active_ = active_;
  copy->transform_.set_local_position(transform_.local_position());
  copy->transform_.set_local_rotation(transform_.local_rotation());
  copy->transform_.set_local_scale(transform_.local_scale());
  for (const auto& component : components_) {
    if (component->destroyed()) continue;
    std::shared_ptr<Component> component_copy = component->clone();
    // Set directly, since the copy has no owner yet and there is nothing to sync.
    component_copy->enabled_ = component->enabled_;
    copy->add_component(std::move(component_copy));
  }
  for (const auto& child : children_) {
    if (child->destroyed()) continue;
    std::shared_ptr<GameObject> child_copy = child->clone_detached();
    // Both directions of the link are set by hand: set_parent() would recompute the transform and
    // sync, while the copied local values are already right.
    child_copy->parent_ = copy.get();
    copy->children_.push_back(std::move(child_copy));
  }
  return copy;
}

void GameObject::attach_to_scene(Scene* scene) {
  scene_ = scene;
  for (const auto& child : children_) child->attach_to_scene(scene);
}

// Appends to the list without clearing it, an object's own components before those of its
// children. Inactive and disabled ones are included.
void GameObject::collect_components(std::vector<Component*>& out) const {
  for (const auto& component : components_) {
    if (!component->destroyed()) out.push_back(component.get());
  }
  for (const auto& child : children_) {
    if (!child->destroyed()) child->collect_components(out);
  }
}

void GameObject::mark_tree_destroyed() {
  mark_destroyed();
  for (const auto& component : components_) component->mark_destroyed();
  for (const auto& child : children_) child->mark_tree_destroyed();
}

// Uses parent_ to choose the list, so it is cleared last. The erased pointer may be the last
// owner, so callers must hold their own, as set_parent() does. The scene pointer stays.
void GameObject::detach_from_parent() {
  auto remove_self = [this](std::vector<std::shared_ptr<GameObject>>& list) {
    list.erase(std::remove_if(list.begin(), list.end(), [this](const auto& entry) { return entry.get() == this; }),
               list.end());
  };
  if (parent_) {
    remove_self(parent_->children_);
  } else if (scene_) {
    remove_self(scene_->roots_);
  }
  parent_ = nullptr;
}

}  // namespace engine
