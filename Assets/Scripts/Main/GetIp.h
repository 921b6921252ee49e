#pragma once
// A component type without fields or behaviour of its own.

#include "engine/scene.h"

class GetIp final : public engine::Component {
 public:
  std::string_view type_name() const override { return "GetIp"; }
  std::shared_ptr<engine::Component> clone() const override { return std::make_shared<GetIp>(); }
};
