// The last script error: replaced by a different error, counted up by the same one.
#include "script/error_log.h"

#include <cstring>

ScriptErrorLog script_error_log;

namespace {

size_t kept_length(const char* text) { return strnlen(text, SCRIPT_ERROR_TEXT_MAX); }

}  // namespace

void Script_Error_Note(const char* where, const char* text) {
  if (!where) where = "";
  if (!text) text = "";
  ScriptErrorLog& log = script_error_log;
  ++log.serial;
  const size_t length = kept_length(text);
  if (log.count > 0 && log.where == where && log.text.size() == length &&
      std::memcmp(log.text.data(), text, length) == 0) {
    ++log.count;
    return;
  }
  log.where.assign(where);
  log.text.assign(text, length);
  log.count = 1;
  ++log.changes;
}

void Script_Error_Log_Reset() { script_error_log = ScriptErrorLog{}; }
