/*
 * Forwards test calls to private members of LoadDll without adding behaviour.
 */
#pragma once
// The private loader members of LoadDll, for tests.

#include <optional>
#include <string>

#include "LoadDll.h"

// Access rests on LoadDll naming this struct as a friend, so the name and the global scope must
// stay.
struct LoadDllTestAccess {
  static engine::Task<void> LoadMetadataForAOTAssemblies() { return LoadDll::LoadMetadataForAOTAssemblies(); }
  static engine::Task<bool> LoadAssembly(LoadDll& boot, std::string path) { return boot.LoadAssembly(std::move(path)); }
  static engine::Task<void> LoadOneDll(LoadDll& boot, std::string dllName) { return boot.LoadOneDll(std::move(dllName)); }
  static std::optional<std::string> GetPlatform() { return LoadDll::GetPlatform(); }
  // Returned by reference, as is isGoNext, so tests can set the loader's state; webglUpdate gives
  // only a copy.
  static std::string& platform() { return LoadDll::platform; }
  static bool& isGoNext(LoadDll& boot) { return boot.isGoNext; }
  static bool webglUpdate(const LoadDll& boot) { return boot.webglUpdate; }
  static bool IsGoNext(const LoadDll& boot) { return boot.IsGoNext(); }
};
