// The trigger list: adding lines, firing the ones a movement crosses, and clearing.
#include "scene/trigger.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/frame_phases.h"
#include "base/list.h"

TriggerList trigger_list;

static TriggerHandler trigger_handler;
static void* trigger_handler_context;

void Trigger_Set_Handler(TriggerHandler handler, void* context) {
  trigger_handler = handler;
  trigger_handler_context = context;
}

namespace {
// Raised by every clear, so a walk over the list notices that a trigger function
// replaced the scene script (and with it the list) under it.
uint32_t trigger_list_generation;
}  // namespace

Trigger* trigger_add(const Vec2* first, const Vec2* second, const char* name, void* data) {
  Trigger* trigger = static_cast<Trigger*>(std::calloc(1, sizeof(Trigger)));
  if (!trigger) return nullptr;
  list_append(trigger_list.head, trigger_list.tail, trigger);
  trigger->data = data;
  if (name) {
    size_t length = strnlen(name, sizeof trigger->function_name - 1);
    std::memcpy(trigger->function_name, name, length);
    trigger->function_name[length] = '\0';
  }
  trigger->first = *first;
  trigger->second = *second;
  return trigger;
}

void triggers_check(const Vec2* segment, Entity* entity) {
  FramePhaseScope phase(FRAME_PHASE_TRIGGERS);
  uint32_t generation = trigger_list_generation;
  for (Trigger* trigger = trigger_list.head; trigger; trigger = trigger->next) {
    Vec2 line[2] = {trigger->first, trigger->second};
    if (!segment2_intersect(segment, line, nullptr)) continue;
    if (trigger_handler) trigger_handler(trigger_handler_context, trigger, entity);
    // A function that loaded a new scene script emptied the list: its old records are
    // gone, and the new list starts with the next movement.
    if (generation != trigger_list_generation) return;
  }
}

void trigger_list_clear() {
  Trigger* trigger = trigger_list.head;
  while (trigger) {
    Trigger* next = trigger->next;
    std::free(trigger);
    trigger = next;
  }
  trigger_list = TriggerList{};
  ++trigger_list_generation;
}
