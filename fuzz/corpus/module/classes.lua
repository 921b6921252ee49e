--! module Game needs Base.Core.dll Frame.Tasks.dll
local Boat = {}
function Boat:Start() self.speed = (self.speed or 0) + 1 end
return { Boat = Boat, version = "1" }
