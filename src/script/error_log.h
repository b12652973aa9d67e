// The last script error, kept for an on-screen view: where it came from, its message with
// the traceback, and how many times that same error has happened, counted even when other
// errors come in between (two hooks failing in turn every frame).
#pragma once
#include <cstdint>
#include <string>

// Longest message kept; a longer one is cut (an error value may be a huge string).
constexpr size_t SCRIPT_ERROR_TEXT_MAX = 4096;
// Distinct errors counted at most; past that the counts start again from nothing.
constexpr size_t SCRIPT_ERROR_COUNTED_MAX = 256;

struct ScriptErrorLog {
  std::string where;  // "hook Player", "script.lua", ...
  std::string text;   // the message and its traceback, at most SCRIPT_ERROR_TEXT_MAX bytes
  uint64_t count;     // times this same error (where and text) has happened
  uint64_t serial;    // errors noted in all, 0 before the first
};
extern ScriptErrorLog script_error_log;

// Notes one error: it becomes the last one, and its count goes up.
void Script_Error_Note(const char* where, const char* text);
// Forgets every error (tests).
void Script_Error_Log_Reset();
