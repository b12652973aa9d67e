// stoat-new: writes a small game that runs as it is (`cd DIR && stoat`): a script with a
// player walking by the keys over a walled floor, its animated model, one texture and one
// sound, all made here with the asset writers of tools/lib.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "dds_writer.h"
#include "iqm_writer.h"
#include "ogg_writer.h"
#include "printable.h"
#include "stl_writer.h"
#include "tool_args.h"

namespace fs = std::filesystem;

namespace {

// Builds a complete starter game folder from nothing but the folder's name. main refuses a folder
// that already has content, then makes each asset in memory and hands it to its writer, noting
// failures without stopping. ROOM and CELL drive both the walkable floor and the drawn room, so
// the two agree, while SCRIPT repeats the sizes, file names and animation number as plain text and
// has to be changed along with them. Geometry goes through Builder, which settles the winding and
// ties each vertex to one joint. The texture coordinates given to it must match the regions
// atlas_texture paints.
constexpr float PI = 3.14159265358979f;

// The floor, one text row per grid row, the first row at the top (highest y). '#' is a
// wall block (a hole in the floor), '.' a walkable cell of CELL units.
const std::vector<std::string> ROOM = {
    "..........",  //
    "..........",  //
    "...##.....",  //
    "...##.....",  //
    "..........",  //
    "......#...",  //
    "..........",  //
};
// SCRIPT depends on this value too: its start position (3, 3) falls in column 1, row 1 only while
// a cell is 2 units wide.
constexpr float CELL = 2.0f;
// Affects only what is drawn. The floor file is made from ROOM and CELL alone, so this does not
// change where the player can walk.
constexpr float WALL_HEIGHT = 1.2f;

Vec3 v3(float x, float y, float z) { return Vec3{x, y, z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 cross(Vec3 a, Vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not be zero, since its length is the divisor; a triangle with no area would give
// such a normal.
Vec3 unit(Vec3 a) {
  const float n = std::sqrt(dot(a, a));
  return {a.x / n, a.y / n, a.z / n};
}
// A rotation quaternion holds the sine and cosine of half the angle, hence 360 and not 180. For 30
// degrees h is 0.2618, giving x = 0.2588 and w = 0.9659.
Quat about_x(float degrees) {
  const float h = degrees * PI / 360.0f;
  return Quat{std::sin(h), 0, 0, std::cos(h)};
}

// The texture: a 64x64 atlas. The floor's checker fills the top left quarter; solid
// colours, addressed by their centres, fill the rest. The shader does no lighting, so
// tops and sides get their own shades.
constexpr int TEX = 64;
struct Shades {
  Vec2 top, side;
};
// Each coordinate is the centre of a solid region of the atlas, far from its neighbours' colours.
// Times TEX, the wall top is texel (48, 8) and the wall side (48, 24); moving a region in
// atlas_texture means moving its centre here.
const Shades WALL = {{0.75f, 0.125f}, {0.75f, 0.375f}};
const Shades FUR = {{0.25f, 0.625f}, {0.25f, 0.875f}};
const Shades DARK = {{0.75f, 0.75f}, {0.75f, 0.75f}};

// A mesh whose triangles are given with the side they are seen from: stoat culls front
// (counter-clockwise) faces, so each one is stored clockwise as seen from outside.
struct Builder {
  IqmMesh mesh;

  // The four index and four weight bytes per vertex keep these arrays in step with positions. The
  // full weight of 255 goes to the first joint, so every part moves rigidly with one joint and
  // nothing bends.
  void vertex(Vec3 p, Vec2 uv, Vec3 n, int joint) {
    mesh.positions.push_back(p);
    mesh.texcoords.push_back(uv);
    mesh.normals.push_back(n);
    mesh.blend_indexes.insert(mesh.blend_indexes.end(), {uint8_t(joint), 0, 0, 0});
    mesh.blend_weights.insert(mesh.blend_weights.end(), {255, 0, 0, 0});
  }
  // Corners may come in either order, because `outward` decides the facing. It needs only to point
  // to the visible side, not to have unit length.
  void tri(Vec3 a, Vec3 b, Vec3 c, Vec2 ta, Vec2 tb, Vec2 tc, Vec3 outward, int joint) {
    Vec3 n = cross(b - a, c - a);
    // A negative dot product means a, b, c run clockwise as seen from outside. Swapping b and c
    // makes them counter-clockwise, and their texture coordinates must swap too or the image would
    // be sheared across the face.
    if (dot(n, outward) < 0) {
      std::swap(b, c);
      std::swap(tb, tc);
      n = {-n.x, -n.y, -n.z};
    }
    n = unit(n);
    const uint32_t base = uint32_t(mesh.positions.size());
    vertex(a, ta, n, joint);
    vertex(b, tb, n, joint);
    vertex(c, tc, n, joint);
    // Here a, b, c are counter-clockwise from outside, so the last two indices are exchanged to
    // store the face clockwise. The vertices are new for each triangle, which keeps normals flat
    // and lets neighbouring faces differ in colour.
    mesh.triangles.insert(mesh.triangles.end(), {base, base + 2, base + 1});
  }
  // The corners must follow the outline in either direction, since the split runs along the a-c
  // diagonal. Corners given in zigzag order would make overlapping triangles.
  void quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec2 ta, Vec2 tb, Vec2 tc, Vec2 td, Vec3 outward, int joint) {
    tri(a, b, c, ta, tb, tc, outward, joint);
    tri(a, c, d, ta, tc, td, outward, joint);
  }
  void flat_quad(Vec3 a, Vec3 b, Vec3 c, Vec3 d, Vec2 uv, Vec3 outward, int joint) {
    quad(a, b, c, d, uv, uv, uv, uv, outward, joint);
  }
  // An axis-aligned box without its bottom face.
  void box(Vec3 lo, Vec3 hi, const Shades& shades, int joint) {
    Vec3 p[8];
    // The bits of i choose the corner: bit 0 is high x, bit 1 high y, bit 2 high z. So p[5] is
    // (hi.x, lo.y, hi.z), and the index lists below each walk round one face.
    for (int i = 0; i < 8; ++i) p[i] = v3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
    flat_quad(p[1], p[3], p[7], p[5], shades.side, v3(1, 0, 0), joint);
    flat_quad(p[0], p[2], p[6], p[4], shades.side, v3(-1, 0, 0), joint);
    flat_quad(p[2], p[3], p[7], p[6], shades.side, v3(0, 1, 0), joint);
    flat_quad(p[0], p[1], p[5], p[4], shades.side, v3(0, -1, 0), joint);
    flat_quad(p[4], p[5], p[7], p[6], shades.top, v3(0, 0, 1), joint);
  }
};

bool walkable(int column, int row_from_bottom) {
  const int rows = int(ROOM.size());
  // Anything outside the grid counts as not walkable, which is what gives room_mesh its outer ring
  // of walls. The row test also guards the index into ROOM below.
  if (row_from_bottom < 0 || row_from_bottom >= rows || column < 0) return false;
  // Rows are stored top first but y grows upward, so the index is flipped: with 7 rows, row 1 from
  // the bottom is ROOM[5], whose column 6 is a pillar.
  const std::string& line = ROOM[size_t(rows - 1 - row_from_bottom)];
  return size_t(column) < line.size() && line[size_t(column)] == '.';
}

// The visible room, in world coordinates: a floor tile per walkable cell (the checker of
// the atlas's first region) and a wall block on every other cell of the grid and of a
// ring around it.
IqmMesh room_mesh() {
  Builder b;
  const int columns = int(ROOM[0].size()), rows = int(ROOM.size());
  for (int r = -1; r <= rows; ++r) {
    for (int c = -1; c <= columns; ++c) {
      const float x0 = float(c) * CELL, y0 = float(r) * CELL, x1 = x0 + CELL, y1 = y0 + CELL;
      if (walkable(c, r)) {
        // Half a texel inside the checker's quarter: a coordinate on its edge would sample
        // the fur colour below it and draw a seam along a row of tiles.
        const float lo = 0.5f / TEX, hi = 0.5f - 0.5f / TEX;
        b.quad(v3(x0, y0, 0), v3(x1, y0, 0), v3(x1, y1, 0), v3(x0, y1, 0), {lo, hi}, {hi, hi}, {hi, lo},
               {lo, lo}, v3(0, 0, 1), 0);
      } else {
        b.box(v3(x0, y0, 0), v3(x1, y1, WALL_HEIGHT), WALL, 0);
      }
    }
  }
  return b.mesh;
}

// The player: a small creature facing -y with a body joint and two pairs of legs.
enum { J_BODY, J_LEGS_A, J_LEGS_B, JOINTS };
// Positions are in model space; rest_joints makes them relative to the parent. Each leg joint
// carries two legs, which turn together about an x axis at height 0.22, inside the body box.
const Vec3 JOINT_AT[JOINTS] = {{0, 0, 0.3f}, {0, 0, 0.22f}, {0, 0, 0.22f}};
const int JOINT_PARENT[JOINTS] = {-1, J_BODY, J_BODY};

IqmMesh player_mesh() {
  Builder b;
  b.box(v3(-0.16f, -0.3f, 0.14f), v3(0.16f, 0.3f, 0.38f), FUR, J_BODY);      // body
  b.box(v3(-0.12f, -0.52f, 0.24f), v3(0.12f, -0.3f, 0.44f), FUR, J_BODY);    // head
  b.box(v3(-0.03f, -0.56f, 0.32f), v3(0.03f, -0.52f, 0.37f), DARK, J_BODY);  // nose
  b.box(v3(-0.04f, 0.3f, 0.3f), v3(0.04f, 0.55f, 0.36f), DARK, J_BODY);      // tail
  // Diagonal pairs swing together: front left with back right, front right with back left.
  const float leg_x[2] = {-0.1f, 0.1f}, leg_y[2] = {-0.2f, 0.2f};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      // i picks the x side and j the y end. Facing -y puts the right side at -x, so i == j selects
      // front right and back left, and the other two legs go to J_LEGS_B.
      const int joint = (i == j) ? J_LEGS_A : J_LEGS_B;
      b.box(v3(leg_x[i] - 0.04f, leg_y[j] - 0.04f, 0), v3(leg_x[i] + 0.04f, leg_y[j] + 0.04f, 0.2f), DARK,
            joint);
    }
  return b.mesh;
}

std::vector<IqmJointDesc> rest_joints() {
  std::vector<IqmJointDesc> joints(JOINTS);
  for (int j = 0; j < JOINTS; ++j) {
    joints[j].parent = JOINT_PARENT[j];
    // A plain subtraction is enough because the joints here are given no rotation at rest. The
    // legs get 0.22 - 0.3 = -0.08 in z and so follow the body when it moves.
    joints[j].translate = JOINT_PARENT[j] < 0 ? JOINT_AT[j] : JOINT_AT[j] - JOINT_AT[JOINT_PARENT[j]];
  }
  return joints;
}

// One animation, 0: a walk cycle of 16 frames at 24 frames per second.
IqmFileDesc player_file() {
  IqmFileDesc file;
  file.meshes.push_back(player_mesh());
  file.joints = rest_joints();
  constexpr int FRAMES = 16;
  std::vector<std::vector<IqmJointDesc>> frames;
  for (int f = 0; f < FRAMES; ++f) {
    // One full sine turn over the cycle: the swing is 0 at frame 0, 30 degrees at frame 4, 0 at
    // frame 8 and -30 at frame 12. Frame 16 would equal frame 0 and is left out, so a loop does
    // not hold that pose twice.
    const float phase = 2 * PI * float(f) / FRAMES, swing = 30 * std::sin(phase);
    std::vector<IqmJointDesc> pose = rest_joints();
    // Twice the leg frequency, because each cycle has two strides. The body is 0.015 higher as the
    // legs pass each other (frames 0 and 8) and 0.015 lower at full swing (frames 4 and 12).
    pose[J_BODY].translate.z += 0.015f * std::cos(2 * phase);
    pose[J_LEGS_A].rotate = about_x(swing);
    pose[J_LEGS_B].rotate = about_x(-swing);
    frames.push_back(pose);
  }
  // The range starts at frame 0, has 16 frames and plays at 24 per second, so a cycle lasts 2/3
  // second. As the first range it is the animation 0 that SCRIPT names WALK.
  iqm_set_animation(&file, frames, {{0, FRAMES, 24, 1}});
  return file;
}

std::vector<uint8_t> atlas_texture() {
  std::vector<Rgba> pixels(size_t(TEX) * TEX);
  for (int y = 0; y < TEX; ++y)
    for (int x = 0; x < TEX; ++x) {
      Rgba c;
      // The order of the tests matters: this one takes the whole top left quarter, so the two wall
      // tests after it see only x >= 32. Checker squares are 8 texels wide, four to a tile, and
      // the even count lets the pattern run on unbroken from tile to tile.
      if (y < 32 && x < 32)
        c = ((x / 8 + y / 8) % 2) ? Rgba{92, 96, 104, 255} : Rgba{124, 128, 136, 255};  // floor stones
      else if (y < 16)
        c = Rgba{176, 112, 76, 255};  // wall tops
      else if (y < 32)
        c = Rgba{120, 72, 48, 255};  // wall sides
      else if (x < 32 && y < 48)
        c = Rgba{224, 160, 84, 255};  // fur, above
      else if (x < 32)
        c = Rgba{176, 116, 56, 255};  // fur, sides
      else
        c = Rgba{60, 40, 30, 255};  // nose, tail, legs
      pixels[size_t(y) * TEX + x] = c;
    }
  // DXT1 packs blocks of 4x4 texels with few colours each. The regions and checker squares all
  // start at multiples of 8, so each full-size block holds a single colour.
  return dds_encode(DxtFormat::DXT1, pixels.data(), TEX, TEX, true);
}

// A bell-like chime, 0.6 s, stereo at 44100 Hz.
std::vector<int16_t> chime_samples() {
  const int rate = 44100, frames = int(rate * 0.6);
  std::vector<int16_t> out(size_t(frames) * 2);
  for (int i = 0; i < frames; ++i) {
    const float t = float(i) / rate;
    // The decay leaves about 0.027 of the level at 0.6 s, so the cut at the end is hardly heard,
    // and the last factor fades the sound in over the first 5 ms.
    const float v = std::exp(-t * 6) * (std::sin(2 * PI * 880 * t) + 0.4f * std::sin(2 * PI * 1760 * t)) *
                    std::min(1.0f, t / 0.005f);
    // The two sines add up to at most 1.4, and half of that is 0.7 of full range, so the cast
    // cannot overflow. Samples alternate left and right, with the right slightly quieter.
    out[2 * size_t(i)] = int16_t(v * 0.5f * 32767);
    out[2 * size_t(i) + 1] = int16_t(v * 0.45f * 32767);
  }
  return out;
}

const char* const SCRIPT =
    R"LUA(-- A starter game for stoat, written by stoat-new. Run it with `stoat` in this folder;
-- check the folder with `stoat-check` after changing it.
--
--   arrows or WASD   walk and turn
--   Space            chime
--   F5               restart: run the edited script.lua from the start
--   Esc              quit
--
-- The files: floor.stl is the walkable floor (its edges are the walls), room.iqm the
-- room you see, player.iqm the player with its walk animation, texture.dds the one
-- texture both use, chime.ogg the sound. Coordinates are map units on the x, y floor
-- plane (z is up); angles are degrees, 0 along +x, counter-clockwise.

local ffi = require("ffi")
local stoat = require("stoat") -- beyond the 68 globals: text, frame time, restart...

-- Frames are paced and timed by the wall clock, so the game runs at its real speed on
-- every GL driver, and a script error is shown in the window until 5 s pass without one.
stoat.pace("wall")
stoat.show_errors(true)

-- Keyboard and joystick come through a table of native functions, called via the FFI.
ffi.cdef[[
typedef struct {
  int (*key_state)(int key);
  int (*joystick_button)(int joystick, int button);
  float (*joystick_axis)(int joystick, int axis);
} StoatInput;
]]
local input = ffi.cast("StoatInput*", Get_API())
local KEY = { SPACE = 32, ESCAPE = 256, RIGHT = 262, LEFT = 263, DOWN = 264, UP = 265,
              F5 = 294, A = 65, D = 68, S = 83, W = 87 }
local function down(key) return input.key_state(key) == 1 end

-- The floor: 10 x 7 cells of 2 units from (0, 0) to (20, 14), with two pillars. Entities
-- must start on it, inside a cell that is not a pillar.
Scene_Set_Map("floor.stl")

-- Models. player.iqm is both a model and a set of animations (animation 0: walk).
local room = Model_add("room.iqm")
local player_model = Model_add("player.iqm")
local moves = Animation_add("player.iqm")
local WALK = 0

-- Size the tables first, then make the instances and fill the batches: buffer 0 holds
-- the room as a static batch (drawn as modelled), buffer 1 the player, skinned every frame.
VRAM_Instances(2)
VRAM_Buffers(2)
VRAM_Instance_Create(0, room)
local player_instance = VRAM_Instance_Create(1, player_model)
Instance_Animations(player_instance, 1)
Instance_Set_Animation(player_instance, 0, moves, WALK)
Instance_Animation_Set_Loop(player_instance, 0, true)
Instance_Animation_Set_Interpolation(player_instance, 0, true)
local STATIC, DYNAMIC = 0x01, 0
VRAM_Buffer_fill(0, 0, 0, STATIC)
VRAM_Buffer_fill(1, 1, 1, DYNAMIC)
SetBufferTexture(0, "texture.dds")
SetBufferTexture(1, "texture.dds")

-- Sound: one bank with one slot. Writing the flag byte starts, stops and rewinds it.
local SOUND_LOADED, SOUND_PLAYING, SOUND_REWIND = 0x01, 0x02, 0x20
Audio_Configure(1, 1)
local chime = Audio_SoundFile_add("chime.ogg", 0, 0, SOUND_LOADED)

-- The player: an entity with a square box of half side 0.4 that calls `player` every
-- frame. Speed is in map units and turn rate in degrees, both per 1/30 second.
local space_was_down = false
local f5_was_down = true -- an F5 still held from the last run does not restart it again

function player(e) -- hook names have at most 7 characters
  if down(KEY.ESCAPE) then os.exit(0) end
  local f5 = down(KEY.F5)
  if f5 and not f5_was_down then stoat.restart() end -- at the end of this frame
  f5_was_down = f5
  local move, turn = 0, 0
  if down(KEY.UP) or down(KEY.W) then move = move + 1 end
  if down(KEY.DOWN) or down(KEY.S) then move = move - 1 end
  if down(KEY.LEFT) or down(KEY.A) then turn = turn + 1 end
  if down(KEY.RIGHT) or down(KEY.D) then turn = turn - 1 end
  Entity_Movement(e, move, turn) -- walls stop it; it slides along them
  Instance_Animation_Set_Play(player_instance, 0, move ~= 0)

  local space = down(KEY.SPACE)
  if space and not space_was_down then
    Audio_Sound_Set_Flag(chime, SOUND_LOADED + SOUND_PLAYING + SOUND_REWIND) -- from the start
  end
  space_was_down = space

  -- A follow camera: look at the player, eye 6 units away on its -y side, 7 units high.
  Camera_Instance_Look(e, 0.5)
  Camera_Position(180, 6, 7)
end

--            id  x    y    angle speed turn size state          hook      instance
Entity_Create(1,  3.0, 3.0, 90,   0.12, 6,   0.4, Script_This(), "player", player_instance)
print("stoat-new game: arrows or WASD to walk, Space to chime, F5 to restart, Esc to quit")
)LUA";

// The files of the game, in the order they are written.
struct GameFile {
  const char* name;
  std::string bytes;
};

std::vector<GameFile> game_files() {
  auto text = [](const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); };
  IqmFileDesc room;
  room.meshes.push_back(room_mesh());
  return {
      {"floor.stl", stl_encode(stl_floor_from_text(ROOM, CELL))},
      {"room.iqm", text(iqm_encode(room))},
      {"player.iqm", text(iqm_encode(player_file()))},
      {"texture.dds", text(atlas_texture())},
      {"chime.ogg", text(ogg_encode(chime_samples()))},
      {"script.lua", SCRIPT},
  };
}

// Writes every file into the folder open as `folder`, each made new (O_EXCL) and never
// through a link (O_NOFOLLOW), so that nothing planted in the folder is written through.
// On the first failure the files written so far are removed and the failure is described
// in `*why` (naming the file).
bool write_files(int folder, const std::vector<GameFile>& files, std::string* why) {
  std::vector<const char*> written;
  for (const GameFile& file : files) {
    bool ok = !file.bytes.empty();
    int code = ok ? 0 : EIO;  // an encoder that gave nothing
    if (ok) {
      const int fd = openat(folder, file.name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      ok = fd >= 0;
      code = errno;
      if (ok) {
        written.push_back(file.name);
        for (size_t done = 0; ok && done < file.bytes.size();) {
          const ssize_t n = write(fd, file.bytes.data() + done, file.bytes.size() - done);
          if (n < 0 && errno == EINTR) continue;
          ok = n > 0;
          code = n < 0 ? errno : ENOSPC;
          if (ok) done += size_t(n);
        }
        if (close(fd) != 0 && ok) {
          ok = false;
          code = errno;
        }
      }
    }
    if (!ok) {
      *why = std::string("cannot write ") + printable(file.name) + ": " + std::strerror(code);
      for (const char* name : written) unlinkat(folder, name, 0);
      return false;
    }
  }
  return true;
}

// Whether the open folder holds nothing but "." and "..".
bool folder_is_empty(int folder) {
  const int copy = dup(folder);
  DIR* listing = copy >= 0 ? fdopendir(copy) : nullptr;
  if (!listing) {
    if (copy >= 0) close(copy);
    return false;
  }
  bool empty = true;
  while (const dirent* entry = readdir(listing))
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
  closedir(listing);
  return empty;
}

// How to start stoat from here: "stoat" when the PATH finds the one installed beside this
// program (or any), else the full path of the stoat beside it (a build folder, say).
std::string stoat_command() {
  std::error_code code;
  const fs::path beside = fs::read_symlink("/proc/self/exe", code).parent_path() / "stoat";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  for (size_t start = 0; start <= dirs.size();) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((fs::path(dir) / "stoat").c_str(), X_OK) == 0) return "stoat";
    start = end + 1;
  }
  if (!code && access(beside.c_str(), X_OK) == 0) return printable(beside.string());
  return "stoat";
}

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: stoat-new DIR\n"
               "Writes a small game into DIR (made if missing; refused when it is not empty):\n"
               "  script.lua    the game: a player walked by the keys over a floor with walls\n"
               "  floor.stl     the walkable floor (its boundary edges are the walls)\n"
               "  room.iqm      the room as drawn: floor tiles and wall blocks\n"
               "  player.iqm    the player with a walk animation\n"
               "  texture.dds   the texture of both (DXT1)\n"
               "  chime.ogg     a sound (stereo, 44100 Hz)\n"
               "  -h, --help    print this help and exit\n"
               "  --version     print the version and exit\n"
               "Then: stoat DIR\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  const int status = tool_arguments(argc, argv, "stoat-new", usage, 1, &folders);
  if (status >= 0) return status;
  if (folders.empty()) {
    std::fprintf(stderr, "stoat-new: name the folder to write the game into\n");
    usage(stderr);
    return 2;
  }
  std::string named = folders[0];
  while (named.size() > 1 && named.back() == '/') named.pop_back();  // "game/" names "game"
  const fs::path dir = named;
  const std::string shown = printable(named);
  const std::vector<GameFile> files = game_files();
  std::string why;

  // An existing folder (the one named, links followed: the user named it) is opened once
  // and written into; what was written is removed again when a write fails.
  const int existing = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (existing >= 0 || errno != ENOENT) {
    if (existing < 0) {
      std::fprintf(stderr, "stoat-new: %s %s; name a new or empty folder\n", shown.c_str(),
                   errno == ENOTDIR ? "exists and is not a folder" : std::strerror(errno));
      return 1;
    }
    const bool empty = folder_is_empty(existing);
    const bool ok = empty && write_files(existing, files, &why);
    close(existing);
    if (!empty) {
      std::fprintf(stderr, "stoat-new: %s is not empty; name a new or empty folder\n", shown.c_str());
      return 1;
    }
    if (!ok) {
      std::fprintf(stderr, "stoat-new: %s (nothing is left in %s)\n", why.c_str(), shown.c_str());
      return 1;
    }
  } else {
    // A new folder is written as a hidden one beside it and renamed into place, so that a
    // failed write (a full disk) leaves nothing and a second try starts afresh.
    fs::path parent = dir.parent_path();
    if (parent.empty()) parent = ".";
    std::error_code ec;
    fs::create_directories(parent, ec);
    const int above = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (above < 0) {
      std::fprintf(stderr, "stoat-new: cannot make the folder %s: %s\n", shown.c_str(), std::strerror(errno));
      return 1;
    }
    const std::string name = dir.filename().string();
    std::string temporary = "." + name + ".stoat-new-XXXXXX";
    std::string template_path = (parent / temporary).string();
    if (!mkdtemp(template_path.data())) {
      std::fprintf(stderr, "stoat-new: cannot make the folder %s: %s\n", shown.c_str(), std::strerror(errno));
      close(above);
      return 1;
    }
    temporary = fs::path(template_path).filename().string();
    const int folder = openat(above, temporary.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = folder >= 0 && write_files(folder, files, &why);
    if (folder < 0) why = std::string("cannot open the folder it made: ") + std::strerror(errno);
    if (ok) {
      // mkdtemp makes the folder private; the game's folder gets the usual permissions.
      const mode_t mask = umask(0);
      umask(mask);
      if (fchmod(folder, 0777 & ~mask) != 0 ||
          renameat2(above, temporary.c_str(), above, name.c_str(), RENAME_NOREPLACE) != 0) {
        why = std::string("cannot move the game into place: ") + std::strerror(errno);
        for (const GameFile& file : files) unlinkat(folder, file.name, 0);
        ok = false;
      }
    }
    if (folder >= 0) close(folder);
    if (!ok) unlinkat(above, temporary.c_str(), AT_REMOVEDIR);
    close(above);
    if (!ok) {
      std::fprintf(stderr, "stoat-new: %s (nothing is left in %s)\n", why.c_str(),
                   printable(parent.string()).c_str());
      return 1;
    }
  }
  std::printf("stoat-new: wrote a game into %s; run it with: %s %s\n", shown.c_str(), stoat_command().c_str(),
              shown.c_str());
  return 0;
}
