// Trigger lines: crossing one calls a function of the scene script.
#pragma once
#include "math/vmath.h"

struct Entity;

struct Trigger {
  Vec2 first;
  Vec2 second;
  Trigger* next;
  void* data;  // handed back to the function as its second argument
  char function_name[8];
};

struct TriggerList {
  Trigger* head;
  Trigger* tail;
};
extern TriggerList trigger_list;

// What a crossing calls: the script layer installs its handler at start-up, which calls
// the trigger's function in the scene script. With no handler a crossing does nothing.
using TriggerHandler = void (*)(void* context, const Trigger* trigger, Entity* entity);
void Trigger_Set_Handler(TriggerHandler handler, void* context);

// Appends a trigger; a null name is stored as an empty one. Null when out of memory.
Trigger* trigger_add(const Vec2* first, const Vec2* second, const char* name, void* data);
// Fires every trigger that the movement segment (two points) crosses or touches.
void triggers_check(const Vec2* segment, Entity* entity);
// Empties the trigger list (a new scene script starts with no triggers).
void trigger_list_clear();
