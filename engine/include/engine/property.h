#pragma once
// The app framework's property: a value read through a getter and written
// through a setter, so that the owner decides where the value lives.

#include <functional>
#include <utility>

#include "engine/errors.h"

namespace engine {

template <class T>
class Property {
 public:
  using Getter = std::function<T()>;
  using Setter = std::function<void(const T&)>;

  // Both functions are required: a property without one raises here, not on first use.
  Property(Getter getter, Setter setter) : getter_(std::move(getter)), setter_(std::move(setter)) {
    if (!getter_ || !setter_) throw NullReferenceError("a property needs both a getter and a setter");
  }

  T value() const { return getter_(); }
  void set_value(const T& value) { setter_(value); }

 private:
  Getter getter_;
  Setter setter_;
};

}  // namespace engine
