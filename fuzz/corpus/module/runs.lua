--! module Calc
local t = {}
for i = 1, 10 do t[#t + 1] = string.rep("x", i) end
local ok = pcall(error, "no")
return { n = #t, ok = ok, s = table.concat(t, ",") }
