// The report-once channel: the texts said so far, kept until exit, and the one cap.
#include "io/report.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "base/buffer.h"
#include "io/load_error.h"

namespace {

struct ReportState {
  std::mutex lock;
  std::unordered_set<std::string> said;
  std::string key;  // kept between calls: a text said before costs no allocation
  bool suppressed = false;
};

// Never destroyed: a script may end the process from inside a call that is reporting.
ReportState& report_state() {
  static Immortal<ReportState> state;
  return state.value;
}

bool say(std::string_view text) {
  ReportState& s = report_state();
  std::lock_guard<std::mutex> hold(s.lock);
  if (s.suppressed) return false;
  s.key.assign(text);
  if (!s.said.insert(s.key).second) return false;
  std::fprintf(stderr, "%s\n", s.key.c_str());
  if (s.said.size() >= REPORT_MAX_TEXTS) {
    s.suppressed = true;
    s.said.clear();
    std::fprintf(stderr,
                 "stoat: %zu different messages shown; more messages suppressed, fix the ones above first\n",
                 REPORT_MAX_TEXTS);
  }
  std::fflush(stderr);
  return true;
}

}  // namespace

bool Report_Once(const char* text) { return text && say(text); }

bool Report_Oncef(const char* format, ...) {
  // Formatted into a buffer that stays with the thread, grown only for a longer text.
  thread_local std::string text;
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  if (length >= 0 && size_t(length) > text.size()) {
    text.resize(size_t(length));
    std::vsnprintf(text.data(), text.size() + 1, format, again);
  }
  va_end(again);
  return length >= 0 && say(std::string_view(text.data(), size_t(length)));
}

void Report_Reset() {
  ReportState& s = report_state();
  std::lock_guard<std::mutex> hold(s.lock);
  s.said.clear();
  s.suppressed = false;
}

void Load_Report_Begin() { Load_Error_Clear(); }

void Load_Report_Failure(const char* what, const char* path, const char* consequence) {
  Report_Oncef("stoat: cannot load the %s %s: %s%s%s", what, path ? path : "(no path given)",
               path ? Load_Error_Reason() : "the path is not a string", consequence ? "; " : "",
               consequence ? consequence : "");
}
