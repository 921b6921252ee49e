/*
 * Holds the behaviour common to components and the registry that makes them from a type name. The
 * registry maps names to factories under a mutex, and make_component() fills in the engine's own
 * kinds on its first call. Changing a component's enabled state notifies the scene only when its
 * owner is live.
 */
#include <map>
#include <mutex>

#include "engine/components.h"
#include "engine/scene.h"

namespace engine {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string, ComponentFactory, std::less<>> factories;
};

// A function-local static is built on first use, so registering from another file's static
// initializer works, and its construction is thread-safe.
Registry& registry() {
  static Registry instance;
  return instance;
}

}  // namespace

// Gives an empty name for a component without an owner, where game_object() throws.
std::string Component::object_name() const { return owner_ ? owner_->name() : std::string(); }

GameObject& Component::game_object() const {
  if (!owner_) throw NullReferenceError("the component \"" + std::string(type_name()) + "\" is on no object");
  return *owner_;
}

void Component::set_enabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  if (owner_ && owner_->live()) Scene::sync(*owner_);
}

// Needs the component's own switch and that of every object up the hierarchy, as well as a live
// owner.
bool Component::active_and_enabled() const {
  return enabled_ && !destroyed() && owner_ && owner_->live() && owner_->active_in_hierarchy();
}

void register_component_type(std::string type_name, ComponentFactory factory) {
  Registry& known = registry();
  std::lock_guard lock(known.mutex);
  // Registering a name again replaces the earlier factory.
  known.factories.insert_or_assign(std::move(type_name), std::move(factory));
}

std::shared_ptr<Component> make_component(std::string_view type_name) {
  static std::once_flag engine_kinds;
  // Runs before the lock is taken, because registering locks the same mutex.
  std::call_once(engine_kinds, register_engine_components);
  Registry& known = registry();
  ComponentFactory factory;
  {
    std::lock_guard lock(known.mutex);
    auto found = known.factories.find(type_name);
    if (found == known.factories.end()) return nullptr;
    // The factory is copied and called after the lock is released, so it may itself register or
    // make components. An unknown name gives null instead of an exception.
    factory = found->second;
  }
  return factory();
}

}  // namespace engine
