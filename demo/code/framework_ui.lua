--! module FrameworkUI needs Base.Core.dll Engine.Core.dll
-- The user-interface kit: labels of a canvas, and the canvas behaviour that
-- titles it with the fonts of TextFonts.ab.

local UI = {}

-- Sets the text of the label child of root; the label, or nil.
function UI.show(root, child, text)
  local label = root and root:find(child)
  if label then label:set_text(text) end
  return label
end

UI.Canvas = {}

function UI.Canvas:Awake()
  local fonts = modules.FrameworkRes.settings("TextFonts.ab", "textfonts")
  UI.show(self.gameObject, "Title", self.title or "")
  engine.log.info("[FrameworkUI] canvas \"" .. (self.title or "") .. "\" ready, title font " .. (fonts.title or "default"))
end

return UI
