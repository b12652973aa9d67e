// Crowds pressing against wall corners: whatever the entity pass does to a displacement,
// no box is pushed into a wall and no centre leaves the floor.
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "scene_fixture.h"
#include "stl_writer.h"

namespace {

// Cell size 1. A 2 x 2 pillar (cells 5..6, 5..6) and a notch cut out of the lower right
// (cells 9..13, 0..2): convex corners at the pillar and at (9, 3), concave ones where the
// notch meets the outline and at the room's corners.
const std::vector<std::string> FLOOR = {
    "..............",  //
    "..............",  //
    "..............",  //
    ".....##.......",  //
    ".....##.......",  //
    "..............",  //
    "..............",  //
    ".........#####",  //
    ".........#####",  //
    ".........#####",  //
};

bool walkable(int c, int r) {
  if (c < 0 || r < 0 || r >= int(FLOOR.size()) || c >= int(FLOOR[0].size())) return false;
  return FLOOR[FLOOR.size() - 1 - size_t(r)][size_t(c)] == '.';
}

// Whether any hole or the outside lies under the box, less a margin for rounding.
bool box_on_floor(const EntityBody* body) {
  const double margin = 1e-3;
  const double x0 = body->position.x - body->half_size.x + margin,
               x1 = body->position.x + body->half_size.x - margin;
  const double y0 = body->position.y - body->half_size.y + margin,
               y1 = body->position.y + body->half_size.y - margin;
  if (!(x0 <= x1 && y0 <= y1)) return false;
  for (int r = int(std::floor(y0)); r <= int(std::floor(y1)); ++r)
    for (int c = int(std::floor(x0)); c <= int(std::floor(x1)); ++c)
      if (!walkable(c, r)) return false;
  return true;
}

class CrowdWallTest : public SceneTest {
 protected:
  void SetUp() override {
    SceneTest::SetUp();
    const std::string path = (std::filesystem::temp_directory_path() / "stoat_crowd_wall_floor.stl").string();
    ASSERT_TRUE(stl_write_file(path, stl_floor_from_text(FLOOR, 1.0f)));
    ASSERT_EQ(scene_map_load(path.c_str()), 1);
    std::filesystem::remove(path);
  }
};

TEST_F(CrowdWallTest, ChasersNeverEnterAWall) {
  struct Target {
    const char* what;
    Vec2 point;
  };
  const Target targets[] = {
      {"outside the pillar's lower left corner", {4.55f, 4.55f}},
      {"outside the pillar's upper right corner", {7.45f, 7.45f}},
      {"outside the notch's corner", {8.55f, 3.45f}},
      {"in the concave corner beside the notch", {8.5f, 0.5f}},
      {"in the room's upper left corner", {0.45f, 9.55f}},
  };
  const int crowds[] = {2, 6, 20, 50};
  // Fixed time scales, and one drawn anew every frame (CPU-heavy frames come and go).
  const float scales[] = {0.5f, 8.0f, -1.0f};
  std::mt19937 rng(13);
  std::vector<std::pair<int, int>> cells;
  for (int r = 0; r < 10; ++r)
    for (int c = 0; c < 14; ++c)
      if (walkable(c, r)) cells.emplace_back(c, r);

  for (const Target& target : targets) {
    for (int crowd : crowds) {
      for (float scale : scales) {
        SceneEntities_Reset();
        // The still target stands by the corner; the chasers start on distinct cells.
        make_entity(target.point.x, target.point.y, 0.35f);
        std::shuffle(cells.begin(), cells.end(), rng);
        std::vector<Entity*> chasers;
        std::vector<float> turns;
        for (int k = 0; k < crowd; ++k) {
          const float half = k % 3 == 0 ? 0.35f : std::uniform_real_distribution<float>(0.15f, 0.45f)(rng);
          const float speed = std::uniform_real_distribution<float>(0.05f, 0.25f)(rng);
          chasers.push_back(make_entity(cells[size_t(k)].first + 0.5f, cells[size_t(k)].second + 0.5f, half,
                                        0, speed, 12.0f));
          turns.push_back(k % 4 == 3 ? 1.0f : -1.0f);
        }
        std::uniform_real_distribution<float> drawn(0.5f, 8.0f);
        for (int frame = 0; frame < 900; ++frame) {
          scene_time_scale = scale > 0 ? scale : drawn(rng);
          for (size_t k = 0; k < chasers.size(); ++k)
            entity_step_towards(chasers[k], &target.point, 1.0f, turns[k]);
          scene_step_bodies();
          for (const EntityBody* body = scene_entities.body_head; body; body = body->next) {
            ASSERT_NE(nav_find_node(&body->position), nullptr)
                << target.what << ", " << crowd << " chasers, time scale " << scene_time_scale << ", frame "
                << frame << ": entity " << body->owner << " at " << body->position.x << ", "
                << body->position.y;
            ASSERT_TRUE(box_on_floor(body))
                << target.what << ", " << crowd << " chasers, time scale " << scene_time_scale << ", frame "
                << frame << ": box of " << body->half_size.x << " at " << body->position.x << ", "
                << body->position.y;
          }
        }
      }
    }
  }
}

// Followers walking real paths, point after point as a script hands node handles to
// Entity_Goto, or towards the look-ahead point: a centroid lies a third of a cell from a
// wall, nearer than a box of half size 0.35 may come, so arriving at one must not put
// the box into the wall, from where it would walk on through it.
TEST_F(CrowdWallTest, PathFollowersNeverEnterAWall) {
  std::mt19937 rng(29);
  std::vector<NavNode*> nodes;
  for (int32_t k = 0; k < scene_map.nav_graph.node_count; ++k) nodes.push_back(&scene_map.nav_graph.nodes[k]);
  std::uniform_int_distribution<size_t> pick(0, nodes.size() - 1);
  for (const bool lookahead : {false, true}) {
    for (const float half : {0.35f, 0.45f, 0.49f}) {
      SceneEntities_Reset();
      struct Follower {
        Entity* entity;
        Path* path;
        const PathPoint* next;
      };
      std::vector<Follower> followers;
      while (followers.size() < 12) {
        NavNode* from = nodes[pick(rng)];
        Path* path = nav_find_path(from, nodes[pick(rng)]);
        if (!path) continue;
        const float speed = std::uniform_real_distribution<float>(0.05f, 0.3f)(rng);
        Entity* e = make_entity(from->centroid.x, from->centroid.y, half, 0, speed, 12.0f);
        // Start with the box off the walls, wherever the centroid lies.
        if (!box_on_floor(e->body))
          e->body->position = Vec2{std::floor(from->centroid.x) + 0.5f, std::floor(from->centroid.y) + 0.5f};
        e->path = path;
        followers.push_back(Follower{e, path, path->head});
      }
      std::uniform_real_distribution<float> drawn(0.5f, 6.0f);
      for (int frame = 0; frame < 600; ++frame) {
        scene_time_scale = drawn(rng);
        for (Follower& f : followers) {
          if (lookahead) {
            const Vec2 point = entity_path_lookahead(f.entity);
            entity_step_towards(f.entity, &point, 1.0f, -1.0f);
          } else if (f.next && entity_step_towards(f.entity, f.next->point, 1.0f, -1.0f)) {
            f.next = f.next->next;
          }
          if (!f.next) f.next = f.path->head;  // and back again from the start
        }
        scene_step_bodies();
        for (const Follower& f : followers) {
          const EntityBody* body = f.entity->body;
          ASSERT_NE(nav_find_node(&body->position), nullptr)
              << (lookahead ? "look-ahead" : "point by point") << ", half size " << half << ", frame "
              << frame << ": entity at " << body->position.x << ", " << body->position.y;
          ASSERT_TRUE(box_on_floor(body))
              << (lookahead ? "look-ahead" : "point by point") << ", half size " << half << ", frame "
              << frame << ": box at " << body->position.x << ", " << body->position.y;
        }
      }
      for (Follower& f : followers) {
        f.entity->path = nullptr;
        path_destroy(f.path);
      }
    }
  }
}

}  // namespace
