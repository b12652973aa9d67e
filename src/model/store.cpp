// The model and animation lists. Handles are the addresses of stored records, never
// looked up by name; a stored model's record outlives its arrays (see Model_Delete_All).
#include "model/store.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/buffer.h"

RecordList model_list;
RecordList animation_list;

// Models whose arrays were released by a delete: their records stay allocated for the
// life of the process, because instances may still hold their addresses.
static RecordList retired_model_list;

// Every model and animation handle given out (deleted models included), so a handle
// check costs one lookup, not a walk over the lists. Never destroyed (Immortal):
// a script may end the process while a load is in progress.
struct GivenOut {
  std::unordered_set<const void*> models, animations;
  // The text block of each stored animation set's file, which its anims' names point into.
  std::unordered_map<const void*, std::vector<char>> animation_text;
};
static GivenOut& given_out() {
  static Immortal<GivenOut> sets;
  return sets.value;
}

// Out of memory, the handle is not remembered and is refused where it is checked.
static void remember(std::unordered_set<const void*>& set, const void* handle) {
  try {
    set.insert(handle);
  } catch (const std::bad_alloc&) {
  }
}

static constexpr size_t PAYLOAD_OFFSET = (sizeof(RecordNode) + alignof(std::max_align_t) - 1) /
                                         alignof(std::max_align_t) * alignof(std::max_align_t);

void* record_node_payload(RecordNode* node) { return reinterpret_cast<uint8_t*>(node) + PAYLOAD_OFFSET; }

void record_list_create(RecordList* list) { *list = RecordList{nullptr, nullptr, 0}; }

void* record_list_append(RecordList* list, const void* record, size_t size) {
  if (size > SIZE_MAX - PAYLOAD_OFFSET) return nullptr;
  RecordNode* node = static_cast<RecordNode*>(std::malloc(PAYLOAD_OFFSET + size));
  if (!node) return nullptr;
  void* payload = record_node_payload(node);
  if (size) std::memcpy(payload, record, size);
  node->prev = list->last;
  node->next = nullptr;
  if (list->last) {
    list->last->next = node;
  } else {
    list->first = node;
  }
  list->last = node;
  ++list->count;
  return payload;
}

void record_list_clear(RecordList* list, void (*release)(void* payload)) {
  RecordNode* node = list->first;
  while (node) {
    RecordNode* next = node->next;
    if (release) release(record_node_payload(node));
    std::free(node);
    node = next;
  }
  record_list_create(list);
}

// Moves every node of `from` to the end of `to`, order kept.
static void record_list_splice(RecordList* from, RecordList* to) {
  if (!from->first) return;
  if (to->last) {
    to->last->next = from->first;
    from->first->prev = to->last;
  } else {
    to->first = from->first;
  }
  to->last = from->last;
  to->count += from->count;
  record_list_create(from);
}

static void release_model(void* payload) { Model_Release_Arrays(static_cast<Model*>(payload)); }

static void release_animation(void* payload) {
  Animation* animation = *static_cast<Animation**>(payload);
  if (!animation) return;
  Animation_Release_Arrays(animation);
  // The animation lives inside the load record that was allocated for it.
  std::free(reinterpret_cast<uint8_t*>(animation) - offsetof(ModelLoadRecord, animation));
}

void ModelStore_Init() {
  record_list_create(&model_list);
  record_list_create(&animation_list);
  record_list_create(&retired_model_list);
}

void ModelStore_Reset() {
  record_list_clear(&model_list, release_model);
  record_list_clear(&retired_model_list, release_model);
  record_list_clear(&animation_list, release_animation);
  given_out().models.clear();
  given_out().animations.clear();
  given_out().animation_text.clear();
}

Model* Model_Add(const char* path) {
  ModelLoadRecord* record = static_cast<ModelLoadRecord*>(std::calloc(1, sizeof(ModelLoadRecord)));
  if (!record || iqm_load(record, path) != 0) {
    std::free(record);
    std::puts("ERROR::MODEL");
    return nullptr;
  }
  // Only the model is kept; the animation baked from the same file is not used.
  Animation_Release_Arrays(&record->animation);
  Model* model = static_cast<Model*>(record_list_append(&model_list, &record->model, sizeof(Model)));
  if (!model) Model_Release_Arrays(&record->model);
  std::free(record);
  if (model) remember(given_out().models, model);
  return model;
}

void Model_Delete_All() {
  for (RecordNode* node = model_list.first; node; node = node->next) release_model(record_node_payload(node));
  record_list_splice(&model_list, &retired_model_list);
}

Model* Model_From_Handle(const void* handle) {
  const Model* model = static_cast<const Model*>(handle);
  return model && given_out().models.count(model) != 0 ? const_cast<Model*>(model) : nullptr;
}

void Model_Store_Accept(const Model* model) { remember(given_out().models, model); }

Animation* Animation_Add(const char* path) {
  ModelLoadRecord* record = static_cast<ModelLoadRecord*>(std::calloc(1, sizeof(ModelLoadRecord)));
  std::vector<char> text;
  if (!record || iqm_load_with_text(record, path, &text) != 0) {
    std::free(record);
    std::puts("ERROR::ANIMATION");
    return nullptr;
  }
  // The mesh of an animation file is never drawn.
  Model_Release_Arrays(&record->model);
  Animation* animation = &record->animation;
  if (!record_list_append(&animation_list, &animation, sizeof animation)) {
    Animation_Release_Arrays(animation);
    std::free(record);
    return nullptr;
  }
  remember(given_out().animations, animation);
  try {
    given_out().animation_text[animation] = std::move(text);
  } catch (const std::bad_alloc&) {  // the set loads; its names read as ""
  }
  return animation;
}

Animation* Animation_From_Handle(const void* handle) {
  const Animation* animation = static_cast<const Animation*>(handle);
  return animation && given_out().animations.count(animation) != 0 ? const_cast<Animation*>(animation)
                                                                   : nullptr;
}

const char* Animation_Name(const Animation* animation, uint32_t index, size_t* length) {
  *length = 0;
  if (!Animation_From_Handle(animation) || index >= animation->anim_count) return "";
  const auto found = given_out().animation_text.find(animation);
  if (found == given_out().animation_text.end()) return "";
  const std::vector<char>& text = found->second;
  const uint32_t at = animation->anims[index].name;
  if (at >= text.size()) return "";
  *length = strnlen(text.data() + at, text.size() - at);
  return text.data() + at;
}
