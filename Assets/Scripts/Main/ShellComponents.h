#pragma once
// Makes the shell's component types known to scene and template files.

void RegisterShellComponents();
