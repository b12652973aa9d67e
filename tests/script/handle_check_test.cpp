// The handle checks at their records' edges: every kind's X_From_Handle takes the address
// of one of its live records and refuses an address inside one, between two of its tables,
// before the first record or past the last. Scripts cannot make such addresses; the checks
// are what guarantees that nothing reads through them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "io/report.h"
#include "iqm_writer.h"
#include "model/store.h"
#include "nav/nav.h"
#include "render/vram.h"
#include "scene/entity.h"
#include "script/script.h"

namespace {

const void* offset(const void* base, ptrdiff_t bytes) { return static_cast<const char*>(base) + bytes; }

void reset_all() {
  ScriptHost_Reset();
  SceneEntities_Reset();
  Render_Reset();
  SceneMap_Reset();
  Audio_Reset();
  ModelStore_Reset();
  Report_Reset();
}

// Two triangles sharing an edge, shifted by `dx`.
void build_floor(float dx) {
  const Vec2 triangles[] = {{dx + 0, 0}, {dx + 1, 0}, {dx + 0, 1}, {dx + 1, 0}, {dx + 1, 1}, {dx + 0, 1}};
  ASSERT_EQ(nav_graph_build(triangles, 2), 1);
}

TEST(HandleChecks, EveryKindTakesItsRecordsAndRefusesAddressesInsideBetweenAndPast) {
  reset_all();
  using Check = bool (*)(const void*);
  struct Row {
    const char* what;
    Check check;
    const void* handle;
    bool accepted;
  };
  std::vector<Row> rows;
  auto edges = [&](const char* kind, Check check, const void* first, const void* last, size_t size) {
    const ptrdiff_t stride = static_cast<ptrdiff_t>(size);
    rows.push_back({kind, check, first, true});
    rows.push_back({kind, check, last, true});
    rows.push_back({kind, check, offset(first, 1), false});           // inside the first record
    rows.push_back({kind, check, offset(last, stride - 1), false});   // the last record's last byte
    rows.push_back({kind, check, offset(last, stride), false});       // just past the last record
    rows.push_back({kind, check, offset(first, -stride), false});     // just before the first
    rows.push_back({kind, check, offset(first, stride / 2), false});  // halfway into a record
  };

  EntitySpec made{};
  made.size = 0.5f;
  Entity* entities[3];
  for (Entity*& e : entities) ASSERT_NE(e = entity_create(&made), nullptr);
  edges(
      "entity", [](const void* h) { return Entity_From_Handle(h) != nullptr; }, entities[0], entities[2],
      sizeof(Entity));
  edges(
      "body", [](const void* h) { return Body_From_Handle(h) != nullptr; }, entities[0]->body,
      entities[2]->body, sizeof(EntityBody));

  ASSERT_EQ(VramInstances_Resize(3), 3u);
  edges(
      "instance", [](const void* h) { return Instance_From_Handle(h) != nullptr; }, VramInstance_At(0),
      VramInstance_At(2), sizeof(VramInstance));

  // Nodes of a replaced map still answer; their array and the current one are apart.
  build_floor(0);
  NavNode* old_nodes = scene_map.nav_graph.nodes;
  build_floor(5);
  NavNode* nodes = scene_map.nav_graph.nodes;
  ASSERT_NE(old_nodes, nodes);
  Check node = [](const void* h) { return NavNode_From_Handle(h) != nullptr; };
  edges("old node", node, &old_nodes[0], &old_nodes[1], sizeof(NavNode));
  edges("node", node, &nodes[0], &nodes[1], sizeof(NavNode));

  // Banks are separate arrays: past the last slot of one bank is not a slot of the next.
  Audio_Setup(2, 3);
  Check slot = [](const void* h) { return SoundSlot_From_Handle(h) != nullptr; };
  edges("slot of bank 0", slot, Audio_Find_Slot(0, 0), Audio_Find_Slot(0, 2), sizeof(SoundSlot));
  edges("slot of bank 1", slot, Audio_Find_Slot(1, 0), Audio_Find_Slot(1, 2), sizeof(SoundSlot));

  // Kinds kept in a set of addresses: only the record's own address passes.
  Model model{};
  Model_Store_Accept(&model);
  edges(
      "model", [](const void* h) { return Model_From_Handle(h) != nullptr; }, &model, &model, sizeof(Model));

  const std::string iqm =
      (std::filesystem::temp_directory_path() / ("stoat-handles-" + std::to_string(getpid()) + ".iqm"))
          .string();
  IqmFileDesc file;
  file.meshes.push_back(IqmMesh{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {}, {}, {}, {}, {}, {0, 1, 2}});
  file.joints.push_back(IqmJointDesc{});
  iqm_set_animation(&file, {{IqmJointDesc{}}, {IqmJointDesc{}}}, {IqmAnimDesc{0, 2, 30, 0}});
  ASSERT_TRUE(iqm_write_file(iqm, file));
  Animation* animation = Animation_Add(iqm.c_str());
  std::filesystem::remove(iqm);
  ASSERT_NE(animation, nullptr);
  edges(
      "animation set", [](const void* h) { return Animation_From_Handle(h) != nullptr; }, animation,
      animation, sizeof(Animation));

  Path* path = nav_find_path(&nodes[0], &nodes[1]);
  ASSERT_NE(path, nullptr);
  ASSERT_TRUE(ScenePath_Adopt(path));
  edges(
      "path", [](const void* h) { return Path_From_Handle(h) != nullptr; }, path, path, sizeof(Path));

  ScriptState* state = Script_State_New();
  ASSERT_NE(state, nullptr);
  Check live_state = [](const void* h) { return ScriptState_From_Handle(h) != nullptr; };
  rows.push_back({"script state", live_state, state, true});
  rows.push_back({"script state", live_state, offset(state, 1), false});

  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].check(rows[i].handle), rows[i].accepted) << rows[i].what << ", row " << i;
    EXPECT_FALSE(rows[i].check(nullptr)) << rows[i].what;
  }
  reset_all();
}

}  // namespace
