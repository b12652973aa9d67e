// Paths held by scripts: the set of live ones, the entities following each, and their
// release, so that no entity is left pointing at a freed path.
#include <new>
#include <unordered_map>

#include "base/buffer.h"
#include "nav/nav.h"
#include "scene/entity.h"

namespace {

struct PathUse {
  uint32_t followers;    // entities whose `path` is this path
  bool release_pending;  // released while followed: freed when the last follower lets go
};

// Never destroyed (Immortal): a script may end the process from inside a call.
std::unordered_map<const Path*, PathUse>& uses() {
  static Immortal<std::unordered_map<const Path*, PathUse>> table;
  return table.value;
}

void release(std::unordered_map<const Path*, PathUse>::iterator at) {
  Path* path = const_cast<Path*>(at->first);
  uses().erase(at);
  path_destroy(path);
}

// One follower fewer; frees a released path that has no follower left.
void let_go(const Path* path) {
  if (!path) return;
  auto at = uses().find(path);
  if (at == uses().end()) return;
  if (at->second.followers > 0) --at->second.followers;
  if (at->second.release_pending && at->second.followers == 0) release(at);
}

}  // namespace

bool ScenePath_Adopt(Path* path) {
  if (!path) return false;
  try {
    uses().emplace(path, PathUse{0, false});
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

Path* Path_From_Handle(const void* handle) {
  Path* path = static_cast<Path*>(const_cast<void*>(handle));
  return path && uses().count(path) != 0 ? path : nullptr;
}

void entity_path_set(Entity* entity, Path* path) {
  Path* previous = entity->path;
  if (previous == path) return;
  if (path) {
    auto at = uses().find(path);
    if (at != uses().end()) ++at->second.followers;
  }
  entity->path = path;
  let_go(previous);
}

void entity_path_clear(Entity* entity, bool destroy) {
  Path* path = entity->path;
  entity->path = nullptr;
  if (!path) return;
  auto at = uses().find(path);
  if (at == uses().end()) return;
  if (destroy) at->second.release_pending = true;
  let_go(path);
}

void ScenePath_Destroy(Path* path) {
  auto at = uses().find(path);
  if (!path || at == uses().end()) return;
  // Only a followed path costs a walk over the entities, and it stops at the last follower.
  uint32_t left = at->second.followers;
  for (Entity* entity = scene_entities.entity_head; entity && left > 0; entity = entity->next) {
    if (entity->path != path) continue;
    entity->path = nullptr;
    --left;
  }
  release(at);
}

void ScenePaths_Reset() {
  for (auto& [path, use] : uses()) path_destroy(const_cast<Path*>(path));
  uses().clear();
}
