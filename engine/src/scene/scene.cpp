/*
 * Keeps the tree of live game objects and drives the callbacks of their components. Objects enter
 * through adopt, which attaches them and runs sync to deliver awake and enable or disable
 * callbacks; update and gui then walk the live components each time they are called. Callbacks may
 * re-enter the scene, so flags are set before a callback runs, component lists are gathered up
 * front, and destroyed objects wait in a graveyard until an update that starts outside any pass.
 */
#include "engine/scene.h"

#include "engine/log.h"
#include "engine/player.h"
#include "engine/task.h"

namespace engine {

namespace {

// A failing callback is logged and the frame goes on.
void invoke(Component& component, void (Component::*callback)()) {
  try {
    (component.*callback)();
  } catch (...) {
    std::optional<std::string> text = detail::unhandled_text(std::current_exception());
    Player* current = current_player();
    // Without a text or a current player the exception is dropped silently.
    if (text && current) current->log().exception(*text);
  }
}

}  // namespace

Scene::Scene() = default;

Scene::~Scene() {
  // Components outlive no scene: they are marked so that every Ref reads absent.
  for (const auto& root : roots_) root->mark_tree_destroyed();
}

GameObject& Scene::create_object(std::string name) { return adopt(std::make_shared<GameObject>(std::move(name))); }

GameObject* Scene::find(std::string_view path) const {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::size_t slash = path.find('/');
  std::string_view root_name = path.substr(0, slash);
  for (const auto& root : roots_) {
    if (root->destroyed() || root->name() != root_name) continue;
    // The first live root with a matching name decides the result; a later root of the same name
    // is not tried. For "/A/B/C" the root is "A" and find_path gets "B/C".
    return slash == std::string_view::npos ? root.get() : root->find_path(path.substr(slash + 1));
  }
  return nullptr;
}

GameObject& Scene::instantiate(const GameObject& original) {
  if (original.destroyed()) throw NullReferenceError("the object to copy has been destroyed");
  std::shared_ptr<GameObject> copy = original.clone_detached();
  copy->set_name(original.name() + "(Clone)");
  return adopt(std::move(copy));
}

GameObject& Scene::adopt(std::shared_ptr<GameObject> root) {
  adopt(std::vector<std::shared_ptr<GameObject>>{root});
  return *root;
}

void Scene::adopt(const std::vector<std::shared_ptr<GameObject>>& roots) {
  // All roots are checked before the first is attached, so a throw here leaves the scene
  // unchanged.
  for (const auto& root : roots) {
    if (!root) throw NullReferenceError("no object to adopt");
    if (root->parent_ || root->scene_ || root->destroyed()) {
      throw Error("\"" + root->name() + "\" is not a detached root object");
    }
  }
  for (const auto& root : roots) {
    root->attach_to_scene(this);
    roots_.push_back(root);
  }
  // Callbacks start after the whole batch is attached, so an awake can find objects from later
  // roots.
  for (const auto& root : roots) sync(*root);
}

void Scene::destroy(GameObject& object) {
  if (object.destroyed()) return;
  if (object.live()) {
    PassScope pass(*this);
    std::vector<Component*> components;
    object.collect_components(components);
    for (Component* component : components) {
      if (component->enable_called_) {
        // Cleared before the call, so a nested destroy or sync from on_disable does not deliver it
        // twice.
        component->enable_called_ = false;
        invoke(*component, &Component::on_disable);
      }
    }
    for (Component* component : components) {
      // Components that never got awake get no on_destroy either.
      if (component->awoken_) invoke(*component, &Component::on_destroy);
    }
  }
  if (object.destroyed()) return;  // a callback destroyed it first
  // Keeps the object alive past the detach, since loops further up the stack may still hold raw
  // pointers to its components.
  std::shared_ptr<GameObject> keep = std::static_pointer_cast<GameObject>(object.shared_from_this());
  object.mark_tree_destroyed();
  object.detach_from_parent();
  graveyard_.push_back(std::move(keep));
}

void Scene::clear() {
  // Works on a copy because a callback may adopt new roots, and growing roots_ would break the
  // iteration. Roots added that way are not destroyed here.
  std::vector<std::shared_ptr<GameObject>> roots = roots_;
  for (const auto& root : roots) destroy(*root);
}

void Scene::update() {
  // An update called from inside a callback must not free components that the outer loop still
  // points to.
  if (passes_ == 0) graveyard_.clear();
  PassScope pass(*this);
  std::vector<Component*> components = take_scratch();
  for (Component* component : components) {
    if (component->active_and_enabled() && !component->started_) {
      component->started_ = true;
      invoke(*component, &Component::start);
    }
  }
  for (Component* component : components) {
    // Every start in this frame comes before the first update. A component enabled after the loop
    // above has not started, so it waits for the next call.
    if (component->active_and_enabled() && component->started_) invoke(*component, &Component::update);
  }
  scratch_ = std::move(components);
}

void Scene::gui() {
  PassScope pass(*this);
  std::vector<Component*> components = take_scratch();
  for (Component* component : components) {
    if (component->active_and_enabled()) invoke(*component, &Component::on_gui);
  }
  scratch_ = std::move(components);
}

void Scene::sync(GameObject& root) {
  PassScope pass(*root.scene_);
  std::vector<Component*> components;
  root.collect_components(components);
  for (Component* component : components) {
    // An earlier callback in this loop may have destroyed or removed the component.
    if (component->destroyed() || !component->owner_ || !component->owner_->live()) continue;
    if (!component->owner_->active_in_hierarchy()) {
      if (component->enable_called_) {
        component->enable_called_ = false;
        invoke(*component, &Component::on_disable);
      }
      // An inactive object is not awoken; its awake waits for a sync that finds it active.
      continue;
    }
    if (!component->awoken_) {
      component->awoken_ = true;
      invoke(*component, &Component::awake);
    }
    // Read after awake, which may itself have switched the component off.
    bool should_be_enabled = component->active_and_enabled();
    if (should_be_enabled && !component->enable_called_) {
      component->enable_called_ = true;
      invoke(*component, &Component::on_enable);
    } else if (!should_be_enabled && component->enable_called_) {
      component->enable_called_ = false;
      invoke(*component, &Component::on_disable);
    }
  }
}

void Scene::visit_live(const std::function<void(Component&)>& visitor) const {
  std::vector<Component*> components;
  gather_live(components);
  for (Component* component : components) {
    if (component->active_and_enabled()) visitor(*component);
  }
}

void Scene::gather_live(std::vector<Component*>& out) const {
  for (const auto& root : roots_) {
    if (!root->destroyed()) root->collect_components(out);
  }
}

std::vector<Component*> Scene::take_scratch() {
  // Taken out, so that a pass started from a callback gathers into a vector of its own.
  std::vector<Component*> components = std::move(scratch_);
  components.clear();
  gather_live(components);
  return components;
}

}  // namespace engine
