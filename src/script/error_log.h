// The last script error, kept for an on-screen view: where it came from, its message with
// the traceback, and how many times in a row that same error has happened.
#pragma once
#include <cstdint>
#include <string>

// Longest message kept; a longer one is cut (an error value may be a huge string).
constexpr size_t SCRIPT_ERROR_TEXT_MAX = 4096;

struct ScriptErrorLog {
  std::string where;  // "hook Player", "script.lua", ...
  std::string text;   // the message and its traceback, at most SCRIPT_ERROR_TEXT_MAX bytes
  uint64_t count;     // times this same error happened since a different one
  uint64_t serial;    // errors noted in all, 0 before the first
  uint64_t changes;   // times the kept error was replaced by a different one
};
extern ScriptErrorLog script_error_log;

// Notes one error. The same `where` and text as the last one only counts up (nothing is
// allocated); anything else replaces it.
void Script_Error_Note(const char* where, const char* text);
// Forgets every error (tests).
void Script_Error_Log_Reset();
