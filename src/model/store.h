// Every loaded model and animation set, kept in record lists.
#pragma once
#include <cstddef>
#include <cstdint>

#include "model/model.h"

// A node's links and payload are one heap block, so the payload never moves.
struct RecordNode {
  RecordNode* prev;
  RecordNode* next;
  // payload follows, aligned for any record
};

struct RecordList {
  RecordNode* first;
  RecordNode* last;
  uint64_t count;
};

void record_list_create(RecordList* list);
// Copies `size` bytes of the record into a new node at the end; returns the payload's
// address, or null (list unchanged) when no memory could be had.
void* record_list_append(RecordList* list, const void* record, size_t size);
// Calls `release` (when not null) on each payload, oldest first, frees the nodes and
// empties the list.
void record_list_clear(RecordList* list, void (*release)(void* payload));
void* record_node_payload(RecordNode* node);

extern RecordList model_list;
// Payload: the address of an Animation kept for the life of the process.
extern RecordList animation_list;

// Start-up: both lists empty.
void ModelStore_Init();
// Frees every model, animation set and retired record (tests only: nothing may still
// point at them).
void ModelStore_Reset();

// Loads the file and stores its model; prints "ERROR::MODEL" and returns null when the
// file cannot be loaded.
Model* Model_Add(const char* path);
// Releases every stored model's arrays. The records themselves stay allocated, empty
// (zero counts, null arrays), so instances that still point at them draw nothing rather
// than reading freed memory; the list is emptied.
void Model_Delete_All();
// The model behind a script handle given out by Model_Add (deleted ones included: they
// are empty), or null for any other address. Constant time on average.
Model* Model_From_Handle(const void* handle);
// Makes a model built in memory pass Model_From_Handle until the next reset; it stays its
// builder's (tests that draw models made by hand).
void Model_Store_Accept(const Model* model);

// Loads the file and keeps its animation set for good; prints "ERROR::ANIMATION" and
// returns null when the file cannot be loaded.
Animation* Animation_Add(const char* path);
// The animation set behind a script handle given out by Animation_Add, or null for any
// other address. Constant time on average.
Animation* Animation_From_Handle(const void* handle);
// The name of entry `index` of a stored set's anims as its file gives it, with its length
// in bytes: "" when the index is beyond the set or the name lies outside the file's text.
const char* Animation_Name(const Animation* animation, uint32_t index, size_t* length);
