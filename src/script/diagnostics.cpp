// Developer messages of the bindings on stderr, each distinct text once, with a bound on
// how many different texts are kept so that a script looping over bad input stays small.
#include "script/diagnostics.h"

#include <cstdio>
#include <string>
#include <unordered_set>

#include "math/load_error.h"

namespace {

constexpr size_t MAX_MESSAGES = 256;

void say_once(const std::string& text) {
  static std::unordered_set<std::string>* said = new std::unordered_set<std::string>;
  if (said->size() >= MAX_MESSAGES || !said->insert(text).second) return;
  std::fprintf(stderr, "stoat: %s\n", text.c_str());
  if (said->size() == MAX_MESSAGES)
    std::fprintf(stderr, "stoat: too many different warnings; further ones are not shown\n");
  std::fflush(stderr);
}

}  // namespace

void Load_Report_Begin() { Load_Error_Clear(); }

void Load_Report_Failure(const char* what, const char* path, const char* consequence) {
  std::string text = std::string("cannot load the ") + what + ' ' + (path ? path : "(no path given)") + ": " +
                     (path ? Load_Error_Reason() : "the path is not a string");
  if (consequence) text += std::string("; ") + consequence;
  say_once(text);
}

void Diagnostic_Warn(const char* text) { say_once(text); }
