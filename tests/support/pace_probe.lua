-- The demo's speed as a player sees it: runs the demo (its script.lua copied to demo.lua)
-- and measures, over PROBE_SECONDS of wall time (monotonic clock) after a warm-up, how far
-- an entity of speed 0.1 (3 units per second) walks and what the HUD's FPS counter says.
-- PROBE_PACE ("cpu" or "wall") overrides the demo's own pacing. Prints one line:
--   probe <units per wall second> <median HUD FPS> <seconds measured> <pacing>
local stoat = require("stoat")
local ffi = require("ffi")
ffi.cdef[[
typedef struct { long tv_sec; long tv_nsec; } ProbeTimespec;
int clock_gettime(int clock, ProbeTimespec* now);
]]
local reading = ffi.new("ProbeTimespec")
local function now()
  ffi.C.clock_gettime(1, reading) -- CLOCK_MONOTONIC
  return tonumber(reading.tv_sec) + tonumber(reading.tv_nsec) * 1e-9
end

-- The HUD's counter, read from the text it queues.
local measuring, hud = false, {}
local text = stoat.text
stoat.text = function(x, y, s, ...)
  local fps = type(s) == "string" and s:match("^(%d+) FPS$")
  if fps and measuring then hud[#hud + 1] = tonumber(fps) end
  return text(x, y, s, ...)
end

dofile("demo.lua")
if os.getenv("PROBE_PACE") then stoat.pace(os.getenv("PROBE_PACE")) end
local SECONDS = tonumber(os.getenv("PROBE_SECONDS")) or 3
local WARM_UP = 1 -- seconds: the first frames, the font and the HUD's first average

-- Far from the level, where no wall or creature is in its way, heading along +x.
local started = now()
local t0, x0
function Probe(e)
  Entity_Movement(e, 1, 0) -- at this frame's time scale
  local t, x = now(), Entity_Get_Position_EXT(e)
  if not t0 then
    if t - started < WARM_UP then return end
    t0, x0, measuring = t, x, true
    return
  end
  if t - t0 < SECONDS then return end
  table.sort(hud)
  print(string.format("probe %.4f %.1f %.3f %s", (x - x0) / (t - t0), hud[math.max(1, math.floor(#hud / 2))] or 0, t - t0,
                      stoat.pace()))
  io.stdout:flush()
  os.exit(0)
end
Entity_Create(999, -100, -100, 0, 0.1, 0, 0.1, Script_This(), "Probe")
