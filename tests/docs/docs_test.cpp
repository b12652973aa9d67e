// The documentation against the code. docs/reference.md is the game developer's reference:
// its function table must list exactly the registered globals, name the function each
// alias shares, give the flag bits the engine uses, and give the records scripts read
// through the FFI as the structs lay them out. The README's small game must run.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <lua.hpp>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "gl/input.h"
#include "model/model.h"
#include "nav/nav.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "scene/trigger.h"
#include "script/registry.h"
#include "support/stoat_run.h"

namespace {

std::string read_source_file(const char* path) {
  std::ifstream file(std::string(STOAT_SOURCE_DIR "/") + path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string read_reference() { return read_source_file("docs/reference.md"); }

// The lines of the level-2 section whose heading starts with `title`, up to the next
// level-2 heading.
std::vector<std::string> section_lines(const std::string& text, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      inside = line.compare(3, title.size(), title) == 0;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

bool is_identifier(const std::string& s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// A table row whose first cell is a single backticked identifier: "| `Name` | ... |".
// Gives the name and the cells after it.
bool named_row(const std::string& line, std::string* name, std::vector<std::string>* cells) {
  if (line.rfind("| `", 0) != 0) return false;
  size_t close = line.find('`', 3);
  if (close == std::string::npos) return false;
  size_t bar = line.find('|', close);
  if (bar == std::string::npos || line.find_first_not_of(' ', close + 1) != bar) return false;
  *name = line.substr(3, close - 3);
  if (!is_identifier(*name)) return false;
  cells->clear();
  std::istringstream rest(line.substr(bar + 1));
  std::string cell;
  while (std::getline(rest, cell, '|')) cells->push_back(cell);
  return true;
}

struct ReferenceRow {
  std::string name;
  std::string line;
};

std::vector<ReferenceRow> reference_rows() {
  std::vector<ReferenceRow> rows;
  std::string name;
  std::vector<std::string> cells;
  for (const std::string& line : section_lines(read_reference(), "Function reference"))
    if (named_row(line, &name, &cells)) rows.push_back({name, line});
  return rows;
}

}  // namespace

TEST(ReferenceFunctions, ListsEveryRegisteredGlobalOnceAndNothingElse) {
  std::vector<ReferenceRow> rows = reference_rows();
  ASSERT_FALSE(rows.empty()) << "no \"## Function reference\" table rows found in docs/reference.md";

  std::set<std::string> registered;
  for (const ScriptGlobal& global : script_globals) registered.insert(global.name);
  ASSERT_EQ(registered.size(), size_t(SCRIPT_GLOBAL_COUNT));

  std::map<std::string, int> listed;
  for (const ReferenceRow& row : rows) {
    ++listed[row.name];
    EXPECT_TRUE(registered.count(row.name))
        << "the reference lists `" << row.name << "`, which is not registered";
  }
  for (const std::string& name : registered) {
    EXPECT_EQ(listed[name], 1) << "`" << name << "` should be listed exactly once in the reference";
  }
}

// A global registered with the function of an earlier one is an alias; its row must say
// which function it shares, or a reader cannot tell the two names behave alike.
TEST(ReferenceFunctions, AliasRowsNameTheFunctionTheyShare) {
  std::map<std::string, std::string> row_of;
  for (const ReferenceRow& row : reference_rows()) row_of[row.name] = row.line;

  int aliases = 0;
  for (int i = 0; i < SCRIPT_GLOBAL_COUNT; ++i) {
    for (int j = 0; j < i; ++j) {
      if (script_globals[j].function != script_globals[i].function) continue;
      ++aliases;
      const std::string alias = script_globals[i].name;
      const std::string original = script_globals[j].name;
      ASSERT_TRUE(row_of.count(alias)) << alias;
      EXPECT_NE(row_of[alias].find("`" + original + "`"), std::string::npos)
          << "the row of `" << alias << "` should name `" << original << "`";
      break;
    }
  }
  EXPECT_EQ(aliases, 5);
}

TEST(ReferenceFlags, BitValuesMatchTheEngine) {
  const std::map<std::string, int> engine = {
      {"ANIM_PLAY", ANIM_PLAY},
      {"ANIM_LOOP", ANIM_LOOP},
      {"ANIM_REVERSE", ANIM_REVERSE},
      {"ANIM_INTERPOLATE", ANIM_INTERPOLATE},
      {"ANIM_IGNORE", ANIM_IGNORE},
      {"SOUND_LOADED", SOUND_LOADED},
      {"SOUND_PLAYING", SOUND_PLAYING},
      {"SOUND_LOOP", SOUND_LOOP},
      {"SOUND_STARTED", SOUND_STARTED},
      {"SOUND_REWOUND", SOUND_REWOUND},
      {"SOUND_REWIND", SOUND_REWIND},
      {"SOUND_MUTED", SOUND_MUTED},
      {"VRAM_BUFFER_STATIC", VRAM_BUFFER_STATIC},
      {"VRAM_BUFFER_EMPTY", VRAM_BUFFER_EMPTY},
  };
  std::map<std::string, int> documented;
  std::string name;
  std::vector<std::string> cells;
  for (const std::string& line : section_lines(read_reference(), "Flag bits")) {
    if (!named_row(line, &name, &cells) || cells.empty()) continue;
    // The value cell holds the mask as `0x..`.
    const std::string& value = cells[0];
    size_t hex = value.find("0x");
    ASSERT_NE(hex, std::string::npos) << line;
    documented[name] = std::stoi(value.substr(hex), nullptr, 16);
  }
  for (const auto& [flag, bit] : engine) {
    ASSERT_TRUE(documented.count(flag)) << "the reference's \"## Flag bits\" lacks `" << flag << "`";
    EXPECT_EQ(documented[flag], bit) << flag;
  }
  EXPECT_EQ(documented.size(), engine.size()) << "the reference documents a flag the engine does not define";
}

namespace {

// Every field of every record a script may read, as the compiler lays it out. A record
// with size 0 is documented in part only (the sound slot: its flag byte).
struct RecordField {
  const char* record;
  const char* field;
  size_t offset;
  size_t record_size;
};
#define FIELD(T, f) \
  RecordField { #T, #f, offsetof(T, f), sizeof(T) }
#define FIRST_FIELD_ONLY(T, f) \
  RecordField { #T, #f, offsetof(T, f), 0 }
const RecordField RECORD_FIELDS[] = {
    FIELD(Entity, id),
    FIELD(Entity, data),
    FIELD(Entity, sensor_fov),
    FIELD(Entity, sensor_range),
    FIELD(Entity, hook),
    FIELD(Entity, path),
    FIELD(Entity, instance_scale),
    FIELD(Entity, instance),
    FIELD(Entity, move_input),
    FIELD(Entity, turn_input),
    FIELD(Entity, turn_rate),
    FIELD(Entity, angle),
    FIELD(Entity, move_speed),
    FIELD(Entity, body),
    FIELD(Entity, next),
    FIELD(Entity, previous),
    FIELD(EntityBody, position),
    FIELD(EntityBody, displacement),
    FIELD(EntityBody, half_size),
    FIELD(EntityBody, owner),
    FIELD(EntityBody, next),
    FIELD(EntityBody, previous),
    FIELD(VramInstance, transform),
    FIELD(VramInstance, model),
    FIELD(VramInstance, slot_count),
    FIELD(VramInstance, slots),
    FIELD(InstanceAnimation, animation),
    FIELD(InstanceAnimation, flags),
    FIELD(InstanceAnimation, frame_poses),
    FIELD(InstanceAnimation, next_frame_poses),
    FIELD(InstanceAnimation, anim_index),
    FIELD(InstanceAnimation, frame),
    FIELD(InstanceAnimation, next_frame),
    FIELD(InstanceAnimation, blend),
    FIELD(InstanceAnimation, speed),
    FIELD(Model, vertex_count),
    FIELD(Model, triangle_count),
    FIELD(Model, position_bytes),
    FIELD(Model, texcoord_bytes),
    FIELD(Model, joint_count),
    FIELD(Model, index_count),
    FIELD(Model, positions),
    FIELD(Model, normals),
    FIELD(Model, texcoords),
    FIELD(Model, blend_indexes),
    FIELD(Model, blend_weights),
    FIELD(Model, joints),
    FIELD(Model, indices),
    FIELD(Animation, pose_count),
    FIELD(Animation, anim_count),
    FIELD(Animation, frame_count),
    FIELD(Animation, frames),
    FIELD(Animation, anims),
    FIELD(PoseTransform, name),
    FIELD(PoseTransform, parent),
    FIELD(PoseTransform, translate),
    FIELD(PoseTransform, rotate),
    FIELD(PoseTransform, scale),
    FIELD(IqmAnim, name),
    FIELD(IqmAnim, first_frame),
    FIELD(IqmAnim, num_frames),
    FIELD(IqmAnim, framerate),
    FIELD(IqmAnim, flags),
    FIELD(NavNode, centroid),
    FIELD(NavNode, neighbour_count),
    FIELD(NavNode, links),
    FIELD(Path, head),
    FIELD(Path, tail),
    FIELD(Path, end),
    FIELD(PathPoint, point),
    FIELD(PathPoint, next),
    FIELD(PathPoint, previous),
    FIELD(Trigger, first),
    FIELD(Trigger, second),
    FIELD(Trigger, next),
    FIELD(Trigger, data),
    FIELD(Trigger, function_name),
    FIRST_FIELD_ONLY(SoundSlot, sound_flags),
    FIELD(InputApiTable, key_state),
    FIELD(InputApiTable, joystick_button),
    FIELD(InputApiTable, joystick_axis),
};
#undef FIELD
#undef FIRST_FIELD_ONLY

struct DocumentedRecord {
  long size = -1;  // the "**N bytes**" of its paragraph, -1 when none is given
  std::map<std::string, long> offsets;
};

// The "### `Record`" subsections of the FFI section: their sizes and offset tables.
std::map<std::string, DocumentedRecord> documented_records() {
  std::map<std::string, DocumentedRecord> records;
  DocumentedRecord* current = nullptr;
  for (const std::string& line : section_lines(read_reference(), "Records read through the FFI")) {
    if (line.rfind("### ", 0) == 0) {
      current = nullptr;
      if (line.rfind("### `", 0) == 0 && line.back() == '`')
        current = &records[line.substr(5, line.size() - 6)];
      continue;
    }
    if (!current) continue;
    size_t bold = line.find("**");
    size_t bytes = line.find(" bytes**");
    if (bold != std::string::npos && bytes != std::string::npos && bytes > bold)
      current->size = std::stol(line.substr(bold + 2, bytes - bold - 2));
    // "| 16 | `field` | ..."
    if (line.size() > 2 && line[0] == '|' && std::isdigit(static_cast<unsigned char>(line[2]))) {
      size_t tick = line.find('`');
      size_t close = tick == std::string::npos ? tick : line.find('`', tick + 1);
      if (close == std::string::npos) continue;
      current->offsets[line.substr(tick + 1, close - tick - 1)] = std::stol(line.substr(2));
    }
  }
  return records;
}

// The reference's FFI declarations of the records: the Lua block that declares StoatEntity.
std::string declarations_block() {
  std::string block, code;
  bool inside = false;
  for (const std::string& line : section_lines(read_reference(), "Records read through the FFI")) {
    if (line.rfind("```", 0) == 0) {
      if (inside && code.find("} StoatEntity;") != std::string::npos) block = code;
      inside = !inside && line == "```lua";
      code.clear();
      continue;
    }
    if (inside) code += line + "\n";
  }
  return block;
}

}  // namespace

TEST(ReferenceRecords, OffsetsAndSizesMatchTheStructs) {
  std::map<std::string, DocumentedRecord> records = documented_records();
  ASSERT_FALSE(records.empty()) << "no \"### `Record`\" subsections in the reference's FFI section";
  std::map<std::string, std::set<std::string>> known;
  for (const RecordField& f : RECORD_FIELDS) {
    known[f.record].insert(f.field);
    ASSERT_TRUE(records.count(f.record)) << "the reference does not document the record `" << f.record << "`";
    DocumentedRecord& doc = records[f.record];
    ASSERT_TRUE(doc.offsets.count(f.field))
        << "the reference's `" << f.record << "` lacks `" << f.field << "`";
    EXPECT_EQ(doc.offsets[f.field], long(f.offset)) << f.record << "." << f.field;
    if (f.record_size) {
      EXPECT_EQ(doc.size, long(f.record_size)) << "the size of `" << f.record << "`";
    } else {
      EXPECT_EQ(doc.size, -1) << "`" << f.record << "` is documented in part and gives no size";
    }
  }
  for (const auto& [record, doc] : records) {
    EXPECT_TRUE(known.count(record)) << "the reference documents `" << record
                                     << "`, which the test does not know";
    for (const auto& [field, offset] : doc.offsets)
      EXPECT_TRUE(known[record].count(field))
          << "the reference's `" << record << "` has `" << field << "`, which the struct does not";
  }
}

// The declarations a script pastes must give LuaJIT the same layout as the compiler.
TEST(ReferenceRecords, FfiDeclarationsLayOutLikeTheStructs) {
  const std::string block = declarations_block();
  ASSERT_FALSE(block.empty()) << "no Lua block declaring StoatEntity in the reference's FFI section";
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  ASSERT_EQ(luaL_dostring(L, block.c_str()), 0) << lua_tostring(L, -1);
  for (const RecordField& f : RECORD_FIELDS) {
    const std::string type = std::string("Stoat") + f.record;
    const std::string query = "local ffi = require('ffi') return ffi.offsetof('" + type + "', '" + f.field +
                              "'), ffi.sizeof('" + type + "')";
    ASSERT_EQ(luaL_dostring(L, query.c_str()), 0) << lua_tostring(L, -1);
    EXPECT_EQ(lua_tointeger(L, -2), lua_Integer(f.offset)) << type << "." << f.field;
    if (f.record_size) {
      EXPECT_EQ(lua_tointeger(L, -1), lua_Integer(f.record_size)) << type;
    }
    lua_settop(L, 0);
  }
  lua_close(L);
}

namespace {

// The Lua block of the README's "## A small game", as printed.
std::string small_game_block() {
  const std::string text = read_source_file("README.md");
  const size_t section = text.find("\n## A small game\n");
  if (section == std::string::npos) return "";
  const size_t start = text.find("```lua\n", section);
  const size_t end = start == std::string::npos ? start : text.find("\n```\n", start);
  if (end == std::string::npos) return "";
  return text.substr(start + 7, end - start - 6);
}

// Wraps the example's hook: after a few frames, how much of the picture is drawn and
// whether the entity stands on the floor.
const char* const EXAMPLE_PROBE = R"(
ffi.cdef[[
void glReadBuffer(unsigned int mode);
void glReadPixels(int x, int y, int width, int height, unsigned int format, unsigned int type, void *pixels);
]]
local probe_frames, example_hook = 0, player
local pixels = ffi.new("uint8_t[?]", 640 * 480 * 4)
function player(e)
  example_hook(e)
  probe_frames = probe_frames + 1
  if probe_frames < 20 then return end
  ffi.C.glReadBuffer(0x0405)
  ffi.C.glReadPixels(0, 0, 640, 480, 0x1908, 0x1401, pixels)
  local lit = 0
  for i = 0, 640 * 480 - 1 do
    if pixels[4 * i] + pixels[4 * i + 1] + pixels[4 * i + 2] > 45 then lit = lit + 1 end
  end
  local node = ffi.cast("void*", Scene_Find_Node(Entity_Get_Position(e)))
  print(string.format("lit %.3f on_floor %s", lit / (640 * 480), tostring(node ~= nil)))
  io.stdout:flush()
  os.exit(0)
end
)";

}  // namespace

// The small game of the README runs as printed in the demo's folder: every file it names
// loads, the picture is the level with the creature on its floor, not a creature on black.
TEST(ReadmeExample, SmallGameRunsInTheDemosFolder) {
  const std::string example = small_game_block();
  ASSERT_NE(example.find("Entity_Create"), std::string::npos)
      << "no Lua block under the README's \"## A small game\"";
  PrivateDisplay display;
  ASSERT_TRUE(display.ok());
  GameDir dir;
  const std::string command =
      std::string(STOAT_TOOLS_DIR "/demo_assets '") + dir.path.string() + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  dir.write("script.lua", example + EXAMPLE_PROBE);
  // Every file the example names is there, with that exact name.
  const std::string check = std::string(STOAT_TOOLS_DIR "/stoat-check '") + dir.path.string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0) << "stoat-check finds a problem with the README's example";
  RunOptions options;
  options.timeout_seconds = 40;
  RunResult r = run_stoat(dir, options);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  EXPECT_EQ(r.exit_status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  const size_t at = r.out.find("\nlit ");
  ASSERT_NE(at, std::string::npos) << r.out;
  double lit = 0;
  std::istringstream(r.out.substr(at + 5)) >> lit;
  EXPECT_GT(lit, 0.9) << r.out;
  EXPECT_NE(r.out.find("on_floor true"), std::string::npos) << r.out;
}

namespace {

// The anchor a Markdown renderer gives a heading: lower case, punctuation other than '-'
// and '_' dropped, spaces to '-'; a repeated heading gets "-1", "-2", ...
std::string heading_anchor(const std::string& heading, std::map<std::string, int>* seen) {
  std::string anchor;
  for (unsigned char c : heading) {
    if (std::isalnum(c) || c == '-' || c == '_' || c >= 0x80)
      anchor += char(std::tolower(c));
    else if (c == ' ')
      anchor += '-';
  }
  const int n = (*seen)[anchor]++;
  return n == 0 ? anchor : anchor + "-" + std::to_string(n);
}

// The anchors of a Markdown file's headings, outside code blocks.
std::set<std::string> anchors_of(const std::string& text) {
  std::set<std::string> anchors;
  std::map<std::string, int> seen;
  std::istringstream in(text);
  std::string line;
  bool code = false;
  while (std::getline(in, line)) {
    if (line.rfind("```", 0) == 0) code = !code;
    if (code || line.empty() || line[0] != '#') continue;
    const size_t text_at = line.find_first_not_of('#');
    if (text_at == std::string::npos || line[text_at] != ' ') continue;
    anchors.insert(heading_anchor(line.substr(text_at + 1), &seen));
  }
  return anchors;
}

}  // namespace

// Every link between the README and the documents reaches a file that exists and, when it
// names a heading, a heading that exists: moving a section must not strand its readers.
TEST(DocumentLinks, EveryRelativeLinkReachesItsFileAndHeading) {
  namespace fs = std::filesystem;
  const fs::path root = STOAT_SOURCE_DIR;
  std::vector<fs::path> documents = {root / "README.md"};
  for (const auto& entry : fs::directory_iterator(root / "docs"))
    if (entry.path().extension() == ".md") documents.push_back(entry.path());
  ASSERT_GE(documents.size(), 5u) << "README.md and docs/*.md";

  int links = 0;
  for (const fs::path& document : documents) {
    const std::string text = read_source_file(fs::relative(document, root).c_str());
    // "](target)" outside code blocks; web addresses are not followed.
    std::string prose;
    std::istringstream in(text);
    std::string line;
    bool code = false;
    while (std::getline(in, line)) {
      if (line.rfind("```", 0) == 0) code = !code;
      if (!code) prose += line + "\n";
    }
    for (size_t at = prose.find("]("); at != std::string::npos; at = prose.find("](", at + 2)) {
      const size_t close = prose.find(')', at);
      ASSERT_NE(close, std::string::npos) << document;
      const std::string target = prose.substr(at + 2, close - at - 2);
      if (target.find("://") != std::string::npos) continue;
      ++links;
      const size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path linked = file.empty() ? document : (document.parent_path() / file);
      ASSERT_TRUE(fs::is_regular_file(linked)) << document.filename() << ": " << target;
      if (hash == std::string::npos) continue;
      const std::string anchor = target.substr(hash + 1);
      std::ifstream linked_file(linked);
      std::stringstream linked_text;
      linked_text << linked_file.rdbuf();
      EXPECT_TRUE(anchors_of(linked_text.str()).count(anchor))
          << document.filename() << ": " << target << " names no heading of " << linked.filename();
    }
  }
  EXPECT_GT(links, 0);
}
