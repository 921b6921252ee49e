--! module Zazuduriva needs Base.Core.dll Base.Extensions.dll Protocol.Buffers.dll
-- The lake's rules: which fish bites at a cast, and how heavy it is. A cast
-- number always gives the same catch, so a replay gives the same game.

local Lake = {}

local FISH = {
  { name = "perch", lightest = 0.3, heaviest = 1.2 },
  { name = "pike", lightest = 1.5, heaviest = 8.0 },
  { name = "carp", lightest = 1.0, heaviest = 12.0 },
  { name = "zander", lightest = 0.8, heaviest = 6.0 },
}

-- The fish and its weight in kilograms.
function Lake.cast(number)
  local mixed = (number * 2654435761) % 4294967296  -- Knuth's multiplicative hash
  local fish = FISH[mixed % #FISH + 1]
  local share = ((mixed >> 8) % 1000) / 1000
  return fish.name, fish.lightest + (fish.heaviest - fish.lightest) * share
end

return Lake
