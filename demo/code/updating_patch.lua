--! module UpdatingPatch needs Base.Core.dll Frame.Tasks.dll
-- The patch stage: records the patch level that the updater's server
-- manifest brings (the boot prints it in its version line at the next
-- start) and ends the stage.

local PatchScreen = {}

-- Whether version a ("5.2.1.10") comes after version b, part by part.
local function later(a, b)
  local pa, pb = {}, {}
  for part in a:gmatch("%d+") do pa[#pa + 1] = tonumber(part) end
  for part in b:gmatch("%d+") do pb[#pb + 1] = tonumber(part) end
  for i = 1, math.max(#pa, #pb) do
    local x, y = pa[i] or 0, pb[i] or 0
    if x ~= y then return x > y end
  end
  return false
end

-- The version that the manifest's records bring, at least the app's own.
local function newest_version(manifest)
  local newest = NativeExtern.appVersion
  for _, record in ipairs(manifest and manifest.md5Info or {}) do
    if record.content and later(record.content, newest) then newest = record.content end
  end
  return newest
end

function PatchScreen:Start()
  local level = newest_version(AllJsonData.mD5InfoData)
  engine.prefs.set_string("LastVersionUpdatingPatch", level)
  local text = "Patch level " .. level
  self.gameObject:find("Status"):set_text(text)
  engine.log.info("[UpdatingPatch] " .. text)
  NativeExtern.updateFinish = true
end

return { PatchScreen = PatchScreen }
