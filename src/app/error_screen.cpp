// The error screen over the script error log: the message is laid out (tabs widened, long
// lines wrapped to the screen) when it differs from the one shown, so a hook that fails
// every frame costs two queued strings a frame and no allocation.
#include "app/error_screen.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "render/text.h"
#include "script/error_log.h"

namespace {

struct ErrorScreen {
  bool enabled = false;
  uint64_t seen_serial = 0;   // the log's serial at the last frame
  std::string laid_out;       // the message `body` was made from
  bool any = false;           // an error happened while enabled
  int64_t last_error_ns = 0;  // frame time at which the last one was seen
  std::string body;           // the wrapped message, '\n' between lines
  char title[256] = {};
};
ErrorScreen screen;

const TextColour TITLE_COLOUR = {1.0f, 0.45f, 0.4f, 1};
const TextColour TEXT_COLOUR = {1, 1, 1, 1};
const TextColour SHADOW = {0, 0, 0, 0.85f};

// The length of the longest start of `line` (a UTF-8 boundary) that fits the width,
// broken after a space when there is one; at least one character.
size_t fitting_length(const std::string& line) {
  size_t fits = 0, lo = 1, hi = line.size();
  auto boundary = [&](size_t n) {
    while (n < line.size() && (static_cast<unsigned char>(line[n]) & 0xC0) == 0x80) ++n;
    return n;
  };
  while (lo <= hi) {
    const size_t mid = boundary(lo + (hi - lo) / 2);
    if (Text_Width(line.data(), mid, ERROR_SCREEN_TEXT_SIZE) <= ERROR_SCREEN_WIDTH) {
      fits = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (fits == 0) return boundary(1);
  const size_t space = line.rfind(' ', fits - 1);
  return space != std::string::npos && space > 0 ? space + 1 : fits;
}

void lay_out(const ScriptErrorLog& log) {
  screen.body.clear();
  int lines = 0;
  std::string line;
  auto add = [&](const std::string& text) {
    if (lines == ERROR_SCREEN_MAX_LINES) return;
    if (lines++) screen.body += '\n';
    screen.body += lines == ERROR_SCREEN_MAX_LINES ? std::string("...") : text;
  };
  auto flush = [&] {
    while (Text_Width(line.data(), line.size(), ERROR_SCREEN_TEXT_SIZE) > ERROR_SCREEN_WIDTH) {
      const size_t n = fitting_length(line);
      add(line.substr(0, n));
      line.erase(0, n);
    }
    add(line);
    line.clear();
  };
  for (char c : log.text) {
    if (c == '\n') {
      flush();
    } else if (c == '\t') {
      line += "  ";
    } else if (c != '\r') {
      line += c;
    }
  }
  flush();
  screen.laid_out = log.text;
}

void queue(float x, float y, const char* text, size_t length, float size, TextColour colour) {
  Text_Queue(x + 1, y + 1, text, length, size, SHADOW);
  Text_Queue(x, y, text, length, size, colour);
}

}  // namespace

void ErrorScreen_Enable(bool on) {
  if (on && !screen.enabled) {
    screen.seen_serial = script_error_log.serial;  // what happened before is not shown
    screen.any = false;
  }
  screen.enabled = on;
}

bool ErrorScreen_Enabled() { return screen.enabled; }

bool ErrorScreen_Queue(int64_t now_ns) {
  if (!screen.enabled) return false;
  const ScriptErrorLog& log = script_error_log;
  if (log.serial != screen.seen_serial) {
    screen.seen_serial = log.serial;
    screen.last_error_ns = now_ns;
    screen.any = true;
  }
  if (!screen.any || now_ns - screen.last_error_ns >= ERROR_SCREEN_QUIET_NS) return false;
  if (screen.body.empty() || screen.laid_out != log.text) lay_out(log);
  const int length =
      std::snprintf(screen.title, sizeof screen.title, "script error in %.160s (%llu time%s)",
                    log.where.c_str(), static_cast<unsigned long long>(log.count), log.count == 1 ? "" : "s");
  const size_t title_length = length < 0 ? 0 : std::min(static_cast<size_t>(length), sizeof screen.title - 1);
  queue(ERROR_SCREEN_LEFT, ERROR_SCREEN_TOP, screen.title, title_length, ERROR_SCREEN_TITLE_SIZE,
        TITLE_COLOUR);
  queue(ERROR_SCREEN_LEFT, ERROR_SCREEN_TOP + ERROR_SCREEN_TITLE_SIZE * 1.5f, screen.body.data(),
        screen.body.size(), ERROR_SCREEN_TEXT_SIZE, TEXT_COLOUR);
  return true;
}

void ErrorScreen_Reset() { screen = ErrorScreen{}; }
