// The MD5 manifest for the loaded code: FileMd5Path records, MD5InfoData
// with its list and operations, and the holder AllJsonData. Records are
// shared, never copied, as the manifest's entries are.

#include <memory>
#include <optional>
#include <string>

#include "AllJsonData.h"
#include "Bindings.h"
#include "FileMd5Path.h"
#include "FileMd5PathList.h"
#include "MD5InfoData.h"
#include "engine/errors.h"

template <>
inline constexpr const char* bindings::kType<std::shared_ptr<MD5InfoData>> = "MD5InfoData";

namespace bindings {

namespace {

using Record = std::shared_ptr<FileMd5Path>;
using OptionalText = FileMd5Path::OptionalText;

template <auto Field>
constexpr Member RecordField(const char* name) {
  return {name, GetField<FileMd5Path, Field>, SetField<FileMd5Path, Field>};
}

// Lists find their records by name: a record that a list may hold tells
// them of its new name. One that only this handle holds is in no list.
int SetName(lua_State* L) {
  const Record& record = Check<Record>(L, 1);
  ReadField(L, 3, record->name);
  if (record.use_count() > 1) FileMd5PathList::NoteRenamed();
  return 0;
}

constexpr Member kRecordFields[] = {
    {"name", GetField<FileMd5Path, &FileMd5Path::name>, SetName}, RecordField<&FileMd5Path::path>("path"),
    RecordField<&FileMd5Path::md5>("md5"),         RecordField<&FileMd5Path::size>("size"),
    RecordField<&FileMd5Path::channel>("channel"), RecordField<&FileMd5Path::content>("content"),
    RecordField<&FileMd5Path::isAsync>("isAsync"), {nullptr, nullptr},
};

// FileMd5Path.new with 0 to 7 arguments, as the constructors take them.
int NewRecord(lua_State* L) {
  const int count = lua_gettop(L);
  auto text = [L](int index) { return OptText(L, index); };
  Record record;
  switch (count) {
    case 0:
      record = std::make_shared<FileMd5Path>();
      break;
    case 1:
      record = std::make_shared<FileMd5Path>(text(1));
      break;
    case 2:
      record = std::make_shared<FileMd5Path>(text(1), text(2));
      break;
    case 3:
      record = std::make_shared<FileMd5Path>(text(1), text(2), text(3));
      break;
    case 4:
      record = std::make_shared<FileMd5Path>(text(1), text(2), text(3), text(4));
      break;
    case 5:
      record = std::make_shared<FileMd5Path>(text(1), text(2), text(3), text(4), text(5));
      break;
    case 6:
      record = std::make_shared<FileMd5Path>(text(1), text(2), text(3), text(4), text(5), text(6));
      break;
    case 7:
      record =
          std::make_shared<FileMd5Path>(text(1), text(2), text(3), text(4), text(5), text(6), OptBool(L, 7, false));
      break;
    default:
      return luaL_error(L, "FileMd5Path.new takes at most 7 arguments, got %d", count);
  }
  PushShared(L, std::move(record));
  return 1;
}

int SaveRecord(lua_State* L) {
  const engine::fs::FilePath path = CheckStoragePath(L, 1, FileAccess::Write, "FileMd5Path.SaveData");
  FileMd5Path::SaveData(path, CheckShared<FileMd5Path>(L, 2));
  return 0;
}

constexpr luaL_Reg kRecordFunctions[] = {{"new", NewRecord}, {"SaveData", SaveRecord}, {nullptr, nullptr}};

MD5InfoData& CheckManifest(lua_State* L, int index) { return CheckShared<MD5InfoData>(L, index); }

Record OptRecord(lua_State* L, int index) {
  if (lua_isnoneornil(L, index)) return nullptr;
  return Check<Record>(L, index);
}

int GetEntries(lua_State* L) {
  auto manifest = Check<std::shared_ptr<MD5InfoData>>(L, 1);
  PushList<Record, FileMd5PathList>(
      L, [manifest]() -> auto& { return manifest->md5Info; }, "MD5InfoData.md5Info");
  return 1;
}

constexpr Member kManifestFields[] = {{"md5Info", GetEntries}, {nullptr, nullptr}};

template <void (MD5InfoData::*Merge)(Record)>
int MergeRecord(lua_State* L) {
  (CheckManifest(L, 1).*Merge)(OptRecord(L, 2));
  return 0;
}

int Compare(lua_State* L) {
  lua_pushboolean(L, CheckManifest(L, 1).Compare(OptText(L, 2), OptText(L, 3)));
  return 1;
}

int Contains(lua_State* L) {
  PushShared(L, CheckManifest(L, 1).Contains(OptText(L, 2)));
  return 1;
}

int HasName(lua_State* L) {
  lua_pushboolean(L, CheckManifest(L, 1).HasName(OptText(L, 2)));
  return 1;
}

constexpr luaL_Reg kManifestMethods[] = {
    {"Add", MergeRecord<&MD5InfoData::Add>},
    {"AddData", MergeRecord<&MD5InfoData::AddData>},
    {"AddDataIfEmpty", MergeRecord<&MD5InfoData::AddDataIfEmpty>},
    {"Compare", Compare},
    {"Contains", Contains},
    {"HasName", HasName},
    {nullptr, nullptr},
};

int NewManifest(lua_State* L) {
  PushShared(L, std::make_shared<MD5InfoData>());
  return 1;
}

int CreateMd5Info(lua_State* L) {
  PushShared(L, MD5InfoData::CreateMd5Info(OptText(L, 1), OptText(L, 2), OptText(L, 3), OptText(L, 4), OptText(L, 5),
                                           OptText(L, 6)));
  return 1;
}

int SaveManifest(lua_State* L) {
  const engine::fs::FilePath path = CheckStoragePath(L, 1, FileAccess::Write, "MD5InfoData.SaveData");
  MD5InfoData::SaveData(path, CheckManifest(L, 2), OptBool(L, 3, true));
  return 0;
}

int GetMD5Data(lua_State* L) {
  PushShared(L, MD5InfoData::GetMD5Data(CheckStoragePath(L, 1, FileAccess::Read, "MD5InfoData.GetMD5Data")));
  return 1;
}

constexpr luaL_Reg kManifestFunctions[] = {{"new", NewManifest},
                                           {"CreateMd5Info", CreateMd5Info},
                                           {"SaveData", SaveManifest},
                                           {"GetMD5Data", GetMD5Data},
                                           {nullptr, nullptr}};

int GetHeld(lua_State* L) {
  PushShared(L, AllJsonData::mD5InfoData);
  return 1;
}

int SetHeld(lua_State* L) {
  AllJsonData::mD5InfoData = lua_isnil(L, 3) ? nullptr : Check<std::shared_ptr<MD5InfoData>>(L, 3);
  return 0;
}

constexpr Member kHolderStatics[] = {{"mD5InfoData", GetHeld, SetHeld}, {nullptr, nullptr}};

}  // namespace

void PushField(lua_State* L, const Record& value) { PushShared(L, value); }

void ReadField(lua_State* L, int index, Record& value) {
  auto* record = static_cast<Box<Record>*>(luaL_testudata(L, index, kType<Record>));
  if (!record) luaL_error(L, "%s takes a FileMd5Path, got a %s value", TargetName(L), luaL_typename(L, index));
  value = record->value;
}

void RegisterManifest(lua_State* L) {
  RegisterType<Record>(L, {.fields = kRecordFields});
  RegisterType<std::shared_ptr<MD5InfoData>>(L, {.methods = kManifestMethods, .fields = kManifestFields});
  RegisterListType<Record, FileMd5PathList>(L);
  RegisterClass(L, "FileMd5Path", kRecordFunctions, nullptr);
  RegisterClass(L, "MD5InfoData", kManifestFunctions, nullptr);
  RegisterClass(L, "AllJsonData", nullptr, kHolderStatics);
}

}  // namespace bindings
