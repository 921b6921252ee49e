--! module FrameworkAudio needs Base.Core.dll Engine.Core.dll Frame.Tasks.dll
-- The audio kit. The player is headless, so a sound is announced in the log.

local Audio = {}

function Audio.play(track)
  engine.log.info("[FrameworkAudio] playing " .. track)
end

-- Starts its track once the game runs.
Audio.Music = {}

function Audio.Music:Start()
  Audio.play(self.track or "theme")
end

return Audio
