#include "ShellComponents.h"

#include <memory>
#include <string>

#include "ConsoleToSceen.h"
#include "GetIp.h"
#include "LoadDll.h"
#include "NativeExtern.h"
#include "TestScene.h"
#include "engine/scene.h"

namespace {

template <class T>
void Register() {
  engine::register_component_type(std::string(T().type_name()), [] { return std::make_shared<T>(); });
}

}  // namespace

void RegisterShellComponents() {
  Register<LoadDll>();
  Register<NativeExtern>();
  Register<ConsoleToSceen>();
  Register<GetIp>();
  Register<TestScene>();
}
