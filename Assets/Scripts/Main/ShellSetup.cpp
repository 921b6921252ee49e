#include "ShellSetup.h"

#include "Bindings.h"
#include "ShellComponents.h"
#include "engine/player.h"

void SetUpShell(engine::Player& player) {
  RegisterShellComponents();
  RegisterShellBindings(player.script());
}
