-- The stoat demo: a stoat in a torch-lit dungeon of pillars, crates and barrels. Grey
-- creatures wander from room to room and stop to stare when they see you; the rune gates
-- chime when you walk through them.
--
--   arrows or WASD   move (a joystick's left stick works too)
--   Q and E          swing the camera around
--   Esc              quit
--
-- Every asset is made at build time by tools/demo_assets: the floor (floor.stl), the
-- models (world.iqm, props.iqm, creature.iqm), their textures (*.dds), the sounds (*.ogg)
-- and level.lua, which says where things are.

local ffi = require("ffi")
local stoat = require("stoat") -- text, frame time, headings, sounds: beyond the 68 globals
local level = dofile("level.lua")

-- Frames paced and timed by the wall clock, so the game runs at its real speed even where
-- the GL driver burns CPU on many threads; script errors shown in the window as they happen.
stoat.pace("wall")
stoat.show_errors(true)

-------------------------------------------------------------------------------
-- Input: Get_API hands out a table of native functions, called through the FFI.

ffi.cdef[[
typedef struct {
  int (*key_state)(int key);
  int (*joystick_button)(int joystick, int button);
  float (*joystick_axis)(int joystick, int axis);
} StoatInput;
]]
local input = ffi.cast("StoatInput*", Get_API())

-- GLFW key codes.
local KEY = { ESCAPE = 256, RIGHT = 262, LEFT = 263, DOWN = 264, UP = 265,
              A = 65, D = 68, E = 69, Q = 81, S = 83, W = 87 }

local function held(a, b)
  return input.key_state(a) == 1 or (b ~= nil and input.key_state(b) == 1)
end

-- The movement asked for, as (right, forward) on the screen, each from -1 to 1.
local function read_controls()
  local right, forward = 0, 0
  if held(KEY.RIGHT, KEY.D) then right = right + 1 end
  if held(KEY.LEFT, KEY.A) then right = right - 1 end
  if held(KEY.UP, KEY.W) then forward = forward + 1 end
  if held(KEY.DOWN, KEY.S) then forward = forward - 1 end
  -- The first joystick's left stick, past a small dead zone (its y axis points down).
  local jx, jy = input.joystick_axis(0, 0), input.joystick_axis(0, 1)
  if jx * jx + jy * jy > 0.04 then right, forward = jx, -jy end
  return right, forward
end

-------------------------------------------------------------------------------
-- Sound: voices of the stoat module, mixed together. The ambient loop plays as music
-- under everything; each chime (rung from the scene script) and alert is a voice of its
-- own over it, ending by itself.

stoat.play("ambient.ogg", {volume = 0.6, loop = true})

-------------------------------------------------------------------------------
-- The floor: walls are its boundary edges, the path search runs over its triangles.

Scene_Set_Map("floor.stl")

-------------------------------------------------------------------------------
-- Models, instances and batches.

local world = Model_add("world.iqm")      -- floor, walls and rock, in world coordinates
local props = Model_add("props.iqm")      -- pillars, crates, torches... also in place
local creature = Model_add("creature.iqm")
local moves = Animation_add("creature.iqm") -- the same file holds the animations
local IDLE, WALK = 0, 1                     -- animation numbers in `moves`

-- Size the instance table before making instances: a later resize may move them.
-- Instances: 0 the world, 1 the props, 2 the player, then one per critter.
local critter_count = #level.critters
VRAM_Instances(3 + critter_count)
VRAM_Instance_Create(0, world)
VRAM_Instance_Create(1, props)
local player_instance = VRAM_Instance_Create(2, creature)
local critter_instances = {}
for i = 1, critter_count do
  critter_instances[i] = VRAM_Instance_Create(2 + i, creature)
end

-- Batches: the level is one static batch (uploaded once and drawn as modelled); the
-- player and the critters are dynamic ones, skinned every frame. One texture each.
local STATIC = 0x01
VRAM_Buffers(3)
VRAM_Buffer_fill(0, 0, 1, STATIC)
VRAM_Buffer_fill(1, 2, 2, 0)
VRAM_Buffer_fill(2, 3, 2 + critter_count, 0)
SetBufferTexture(0, "world.dds")
SetBufferTexture(1, "player.dds")
SetBufferTexture(2, "critter.dds")

-- Two playback slots per creature, both always running: the idle loop and the walk.
-- The Ignore flag picks the one that shapes the model.
local IDLE_SLOT, WALK_SLOT = 0, 1

local function give_gaits(instance)
  Instance_Animations(instance, 2)
  Instance_Set_Animation(instance, IDLE_SLOT, moves, IDLE)
  Instance_Set_Animation(instance, WALK_SLOT, moves, WALK)
  for slot = IDLE_SLOT, WALK_SLOT do
    Instance_Animation_Set_Loop(instance, slot, true)
    Instance_Animation_Set_Interpolation(instance, slot, true)
    Instance_Animation_Set_Play(instance, slot, true)
  end
  Instance_Animation_Set_Ignore(instance, WALK_SLOT, true)
end

-- Walks (its legs keeping pace with the speed, 0 to 1) or idles.
local function set_gait(instance, pace)
  local walking = pace > 0.05
  Instance_Animation_Set_Ignore(instance, IDLE_SLOT, walking)
  Instance_Animation_Set_Ignore(instance, WALK_SLOT, not walking)
  if walking then Instance_Animation_Set_Speed(instance, WALK_SLOT, pace) end
end

-------------------------------------------------------------------------------
-- The HUD: the game's name and the frame rate, from the wall-clock frame time averaged
-- over half a second. Drawn every frame by the player's hook (text lasts one frame).

local hud = { time = 0, frames = 0, fps = 0 }

local function draw_hud()
  local dt = stoat.dt()
  hud.time, hud.frames = hud.time + dt, hud.frames + 1
  if hud.time >= 0.5 then
    hud.fps = hud.frames / hud.time
    hud.time, hud.frames = 0, 0
  elseif hud.fps == 0 and dt > 0 then
    hud.fps = 1 / dt -- until the first half second is measured
  end
  stoat.text(11, 9, "stoat demo", 20, 0, 0, 0, 0.6) -- a shadow under the name
  stoat.text(10, 8, "stoat demo", 20, 1, 0.85, 0.5)
  stoat.text(10, 32, string.format("%.0f FPS", hud.fps), 14, 0.8, 0.8, 0.8)
end

-------------------------------------------------------------------------------
-- The player. Entity speeds are per 1/30 second: 0.12 units, 18 degrees of turning.

local this = Script_This() -- entity hooks call global functions of this state
local PLAYER_ID = 1
local player = Entity_Create(PLAYER_ID, level.player.x, level.player.y, 90, 0.12, 18, 0.45,
                             this, "Player", player_instance)
give_gaits(player_instance)

-- The camera stays behind and above the player: angle 180 puts the eye on its -y side.
local camera = { angle = 180, distance = 4.5, height = 7 }
local frame = 0 -- counts frames; the player's hook runs first in each one

function Player(e)
  frame = frame + 1
  if held(KEY.ESCAPE) then os.exit(0) end
  draw_hud()
  -- Q and E swing the camera around the player; the controls follow the camera.
  if held(KEY.Q) then camera.angle = camera.angle + 2 end
  if held(KEY.E) then camera.angle = camera.angle - 2 end

  local right, forward = read_controls()
  local pace = math.min(1, math.sqrt(right * right + forward * forward))
  if pace > 0 then
    -- From screen to world: the camera looks along (fx, fy); screen right is (fy, -fx).
    local a = math.rad(camera.angle)
    local fx, fy = math.sin(a), -math.cos(a)
    local dx, dy = right * fy + forward * fx, -right * fx + forward * fy
    -- Head for a point ahead in that direction, turning towards it gradually.
    local x, y = Entity_Get_Position_EXT(e)
    Entity_Goto_EXT(e, x + dx * 4, y + dy * 4, pace, 1)
  else
    Entity_Movement(e, 0, 0) -- the last movement would go on otherwise
  end
  set_gait(player_instance, pace)

  Camera_Instance_Look(e, 0.6)
  Camera_Position(camera.angle, camera.distance, camera.height)
end

-------------------------------------------------------------------------------
-- The critters: each walks an A* path to a random spot of the floor, rests, and picks
-- another. When its sensor sees the player it stops and turns to watch.

-- A sensor's cone test compares the heading with a bearing in (-180, 180] and is only
-- right for headings in that range too; gradual turns let a heading run past it, so
-- bring it back before asking the sensor.
local function wrap_heading(e)
  local a = stoat.heading(e)
  if a > 180 or a <= -180 then
    Entity_Set_Direction(e, a - 360 * math.floor((a + 180) / 360))
  end
end

local function is_null(handle) -- nil, or a light userdata holding address 0
  return handle == nil or ffi.cast("void*", handle) == nil
end

-- A node handle points at its triangle's centroid: two floats.
local function node_xy(node)
  local p = ffi.cast("const float*", node)
  return p[0], p[1]
end

-- The node under a random point of the floor.
local function random_node()
  for _ = 1, 50 do
    local node = Scene_Find_Node_EXT(math.random() * level.width, math.random() * level.height)
    if not is_null(node) then return node end
  end
end

local critters = {} -- state of each critter, by its entity handle
local alert_quiet_until = 0

local function start_walk(e, c)
  local goal = random_node()
  local start = Scene_Find_Node(Entity_Get_Position(e))
  if not goal or is_null(start) then return end
  local path = Path_Find(start, goal, 0) -- ends on the goal node's centroid
  if not path then return end
  Entity_Path_Set(e, path)
  c.goal_x, c.goal_y = node_xy(goal)
  c.walking = true
  c.left = math.huge -- distance still to go, checked now and then for progress
  c.check_at = frame + 90
end

local function end_walk(e, c, rest_frames)
  Entity_Path_Clear(e, 1) -- detach the path and destroy it
  Entity_Movement(e, 0, 0)
  c.walking = false
  c.rest_until = frame + rest_frames
end

function Critter(e)
  local c = critters[e]
  wrap_heading(e)

  if Entity_Sensor_Check_Entity(e, player) then
    local px, py = Entity_Get_Position_EXT(player)
    Entity_Goto_EXT(e, px, py, 0, 1) -- move 0: only turn, gradually
    set_gait(c.instance, 0)
    if not c.watching and frame >= alert_quiet_until then
      stoat.play("alert.ogg")
      alert_quiet_until = frame + 120
    end
    c.watching = true
    return
  end
  c.watching = false

  if not c.walking then
    Entity_Movement(e, 0, 0)
    set_gait(c.instance, 0)
    if frame >= c.rest_until then start_walk(e, c) end
    return
  end

  -- Head for the farthest point of the path that is in plain view.
  local tx, ty = Entity_Path_Get_XY(e)
  Entity_Goto_EXT(e, tx, ty, 1, 1)
  set_gait(c.instance, 0.6)

  local x, y = Entity_Get_Position_EXT(e)
  local left = V2Length_EXT(c.goal_x - x, c.goal_y - y)
  if left < 0.3 then
    end_walk(e, c, math.random(60, 200))
  elseif frame >= c.check_at then
    -- Blocked (by another creature, say)? Give this goal up when no progress was made.
    if left > c.left - 0.5 then end_walk(e, c, 20) end
    c.left, c.check_at = left, frame + 90
  end
end

for i, spot in ipairs(level.critters) do
  local instance = critter_instances[i]
  local e = Entity_Create(10 + i, spot.x, spot.y, math.random(-179, 180), 0.055, 9, 0.4,
                          this, "Critter", instance, 0.9)
  Entity_Set_Sensor(e, 100, 7) -- a 100 degree cone, 7 units deep
  give_gaits(instance)
  critters[e] = { instance = instance, walking = false, rest_until = math.random(20, 90) }
end

-------------------------------------------------------------------------------
-- The gates: trigger lines whose crossing calls OnGate in the scene script, a Lua state
-- of its own. The scene script comes first: loading one starts an empty trigger list.

Scene_Set_Script_File("scene.lua")
for _, g in ipairs(level.gates) do
  Scene_Trigger_add(g[1], g[2], g[3], g[4], "OnGate", nil)
end
