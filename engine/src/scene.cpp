// Placeholder until the scene lands.
#include "engine/scene.h"

namespace engine {

GameObject::GameObject(std::string name) : name_(std::move(name)), transform_(*this) {}
GameObject::~GameObject() = default;
Scene::Scene() = default;
Scene::~Scene() = default;
void Scene::update() {}
void Scene::gui() {}

}  // namespace engine
