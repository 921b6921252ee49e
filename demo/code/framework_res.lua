--! module FrameworkRes needs Base.Core.dll Engine.Core.dll Frame.Tasks.dll
-- The resource kit: text assets of the installation's archives.

local Res = {}

-- The text of a text asset, or nil; blocking (the boot keeps these archives open).
function Res.text(archive, name)
  local found
  LoadAB.Instance:LoadGameObject(archive, name, function(asset) found = asset end, false, "TextAsset")
  return found and found:text()
end

-- "key value..." lines of a text asset as a table.
function Res.settings(archive, name)
  local settings = {}
  for key, value in (Res.text(archive, name) or ""):gmatch("([%w_]+)%s+([^\n]+)") do settings[key] = value end
  return settings
end

return Res
