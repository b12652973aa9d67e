// The last script error and the number of times each distinct error has happened.
#include "script/error_log.h"

#include <cstring>
#include <new>
#include <unordered_map>

#include "base/buffer.h"

ScriptErrorLog script_error_log;

namespace {

// Counts by "where\ntext". Never destroyed: an error may be noted while the process exits.
std::unordered_map<std::string, uint64_t>& counts() {
  static Immortal<std::unordered_map<std::string, uint64_t>> table;
  return table.value;
}
// The last error's count in the table (its nodes do not move), or null.
uint64_t* last_count = nullptr;

}  // namespace

void Script_Error_Note(const char* where, const char* text) {
  if (!where) where = "";
  if (!text) text = "";
  ScriptErrorLog& log = script_error_log;
  ++log.serial;
  const size_t length = strnlen(text, SCRIPT_ERROR_TEXT_MAX);
  // The same error as the last one (a hook failing every frame) costs no allocation.
  if (last_count && log.where == where && log.text.size() == length &&
      std::memcmp(log.text.data(), text, length) == 0) {
    log.count = ++*last_count;
    return;
  }
  log.where.assign(where);
  log.text.assign(text, length);
  last_count = nullptr;
  try {
    std::string key = log.where;
    key.append(1, '\n').append(log.text);
    auto& table = counts();
    if (table.size() >= SCRIPT_ERROR_COUNTED_MAX && table.count(key) == 0) table.clear();
    last_count = &table[std::move(key)];
    log.count = ++*last_count;
  } catch (const std::bad_alloc&) {  // counted as a first time
    log.count = 1;
  }
}

void Script_Error_Log_Reset() {
  script_error_log = ScriptErrorLog{};
  counts().clear();
  last_count = nullptr;
}
