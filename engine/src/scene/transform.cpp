/*
 * Converts between Euler angles and quaternions and composes local transforms into world ones.
 * World values are computed on each call by recursing through the parents, so nothing needs
 * refreshing after a change.
 */
#include <cmath>

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>

#include "engine/scene.h"

namespace engine {

namespace {

// Rotation about z, then x, then y.
glm::quat euler_to_quat(glm::vec3 degrees) {
  glm::vec3 radians = glm::radians(degrees);
  // The rightmost factor acts first, hence z at the end.
  return glm::angleAxis(radians.y, glm::vec3(0, 1, 0)) * glm::angleAxis(radians.x, glm::vec3(1, 0, 0)) *
         glm::angleAxis(radians.z, glm::vec3(0, 0, 1));
}

float wrap_degrees(float degrees) {
  // fmod keeps the sign: -450 gives -90, and adding 360 makes it 270.
  float wrapped = std::fmod(degrees, 360.0f);
  if (wrapped < 0.0f) wrapped += 360.0f;
  // Rounding can leave a value a hair below 360.
  return wrapped >= 360.0f - 1e-4f ? 0.0f : wrapped;
}

}  // namespace

glm::vec3 Transform::local_euler_angles() const {
  float y = 0, x = 0, z = 0;
  // The outputs come in y, x, z order, matching euler_to_quat.
  glm::extractEulerAngleYXZ(glm::mat4_cast(rotation_), y, x, z);
  return {wrap_degrees(glm::degrees(x)), wrap_degrees(glm::degrees(y)), wrap_degrees(glm::degrees(z))};
}

void Transform::set_local_euler_angles(glm::vec3 euler_degrees) { rotation_ = euler_to_quat(euler_degrees); }

void Transform::rotate(glm::vec3 euler_degrees) {
  // Multiplying on the right turns about the object's own axes; normalizing stops rounding errors
  // from building up.
  rotation_ = glm::normalize(rotation_ * euler_to_quat(euler_degrees));
}

glm::mat4 Transform::local_matrix() const {
  return glm::translate(glm::mat4(1.0f), position_) * glm::mat4_cast(rotation_) * glm::scale(glm::mat4(1.0f), scale_);
}

glm::mat4 Transform::world_matrix() const {
  const GameObject* parent = owner_.parent();
  return parent ? parent->transform().world_matrix() * local_matrix() : local_matrix();
}

glm::vec3 Transform::world_position() const { return glm::vec3(world_matrix()[3]); }

glm::quat Transform::world_rotation() const {
  const GameObject* parent = owner_.parent();
  return parent ? parent->transform().world_rotation() * rotation_ : rotation_;
}

}  // namespace engine
