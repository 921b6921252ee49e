#pragma once
// Everything the shell adds to a player before its boot scene loads: the
// shell's component types and its members for the loaded code.

namespace engine {
class Player;
}

void SetUpShell(engine::Player& player);
