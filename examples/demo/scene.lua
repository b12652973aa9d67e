-- The demo's scene script: a Lua state of its own, made by Scene_Set_Script_File. The
-- trigger lines call its global functions with the entity that crossed and the data the
-- trigger was made with.
local ffi = require("ffi")

local PLAYER_ID = 1
local SOUND_PLAYING = 0x02
local RING = 0x23 -- loaded, playing, rewind: play from the start

-- A gate was crossed; `chime` is the chime's sound slot, whose first byte is its flags.
function OnGate(entity, chime)
  if Entity_Get_ID(entity) ~= PLAYER_ID then return end
  local flags = ffi.cast("volatile uint8_t*", chime)[0]
  if bit.band(flags, SOUND_PLAYING) == 0 then -- not still ringing
    Audio_Sound_Set_Flag(chime, RING)
  end
end
