// Screenshots: pending files opened at request time, filled with the read-back picture at
// the end of the frame.
#include "render/screenshot.h"

#include <GL/gl.h>
#include <stb_image_write.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/buffer.h"
#include "io/report.h"

namespace {

// More requests in one frame than this are refused; each holds an open file until then.
constexpr size_t MAX_PENDING = 16;

// Owns an open stream from the request until Screenshots_Write or Screenshots_Reset closes it; the
// path is kept only for the failure message.
struct PendingShot {
  FILE* file;
  std::string path;
};

std::vector<PendingShot>& pending() {
  static Immortal<std::vector<PendingShot>> list;
  return list.value;
}

// The PNG encoder gets no result from this callback, so a short write shows up only in the
// stream's error flag, read after encoding.
void write_to_file(void* context, void* data, int size) {
  std::fwrite(data, 1, size_t(size), static_cast<FILE*>(context));
}

}  // namespace

bool Screenshot_Request(const char* path, char* reason, size_t reason_size) {
  if (!path || !*path) {
    std::snprintf(reason, reason_size, "no path given");
    return false;
  }
  // Tested before fopen, because mode "wb" would already have emptied an existing file for a
  // request that is then refused.
  if (pending().size() >= MAX_PENDING) {
    std::snprintf(reason, reason_size, "more than %zu screenshots asked for in one frame", MAX_PENDING);
    return false;
  }
  FILE* file = std::fopen(path, "wb");
  if (!file) {
    std::snprintf(reason, reason_size, "cannot write %s: %s", path, std::strerror(errno));
    return false;
  }
  pending().push_back(PendingShot{file, path});
  return true;
}

void Screenshots_Write() {
  std::vector<PendingShot>& list = pending();
  if (list.empty()) return;
  GLint viewport[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_VIEWPORT, viewport);
  const int w = viewport[2], h = viewport[3];
  // A zero or negative viewport side gives empty buffers, which skips the read-back and makes each
  // pending shot fail below.
  std::vector<unsigned char> rgba(size_t(w > 0 ? w : 0) * size_t(h > 0 ? h : 0) * 4);
  std::vector<unsigned char> rgb(rgba.size() / 4 * 3);
  if (!rgba.empty()) {
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    // RGBA rows are multiples of 4 bytes, so this adds no padding. Under an alignment of 8, a
    // 3-pixel row would take 16 bytes instead of 12 and overrun the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(viewport[0], viewport[1], w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    // GL rows run bottom-up; a PNG's top-down. The picture is opaque: alpha is dropped.
    for (int y = 0; y < h; ++y) {
      // With h = 3, output row 0 comes from GL row 2.
      const unsigned char* from = &rgba[size_t(h - 1 - y) * size_t(w) * 4];
      unsigned char* to = &rgb[size_t(y) * size_t(w) * 3];
      for (int x = 0; x < w; ++x) {
        to[x * 3 + 0] = from[x * 4 + 0];
        to[x * 3 + 1] = from[x * 4 + 1];
        to[x * 3 + 2] = from[x * 4 + 2];
      }
    }
  }
  for (PendingShot& shot : list) {
    bool ok =
        !rgb.empty() && stbi_write_png_to_func(write_to_file, shot.file, w, h, 3, rgb.data(), w * 3) != 0;
    ok = !std::ferror(shot.file) && ok;
    // fclose stands first so that it runs even after a failure; it also flushes buffered bytes, so
    // a full disk may show only here.
    ok = std::fclose(shot.file) == 0 && ok;
    if (!ok)
      Report_Oncef("stoat: the screenshot %s could not be written; check the disk and the path",
                   shot.path.c_str());
  }
  // The streams are closed by now; keeping the entries would close them twice.
  list.clear();
}

size_t Screenshots_Pending() { return pending().size(); }

void Screenshots_Reset() {
  for (PendingShot& shot : pending()) std::fclose(shot.file);
  pending().clear();
}
