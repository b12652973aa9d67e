-- The demo's scene script: a Lua state of its own, made by Scene_Set_Script_File. The
-- trigger lines call its global functions with the entity that crossed and the data the
-- trigger was made with.
local stoat = require("stoat")

local PLAYER_ID = 1
local chime -- the voice of the last chime rung

-- A gate was crossed: ring the chime, unless it is still ringing.
function OnGate(entity)
  if Entity_Get_ID(entity) ~= PLAYER_ID then return end
  if not (chime and chime:playing()) then
    chime = stoat.play("chime.ogg")
  end
end
