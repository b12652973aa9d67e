// stoat-check: checks a game folder without opening a window. Every Lua file must compile,
// every model, texture, floor and sound must load with stoat's own loaders, and every
// asset file a script names in a string literal must exist; what stoat accepts but a
// developer would not want is a warning. One line per finding, then a summary line.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "asset_checks.h"
#include "asset_kinds.h"
#include "io/file.h"
#include "io/load_error.h"
#include "printable.h"
#include "tool_args.h"

namespace fs = std::filesystem;

namespace {

void usage(std::FILE* out) {
  std::fprintf(out,
               "usage: stoat-check [DIR]\n"
               "Checks the game folder DIR (default: the current folder) without opening a window:\n"
               "every .lua file compiles, every .iqm, .dds, .stl and .ogg file loads with stoat's own\n"
               "loaders, and every such file a script names in a string literal exists (names are\n"
               "case-sensitive). Prints one line per finding and a summary line.\n"
               "  -h, --help     print this help and exit\n"
               "  --version      print the version and exit\n"
               "Exit status: 0 clean, 1 warnings only, 2 errors.\n");
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> folders;
  const int status = tool_arguments(argc, argv, "stoat-check", usage, 1, &folders);
  if (status >= 0) return status;
  const std::string dir = folders.empty() ? "." : folders[0];
  // stoat runs with the game folder as its working directory, and so do the checks.
  if (chdir(dir.c_str()) != 0) {
    std::fprintf(stderr, "stoat-check: cannot enter the folder %s: %s\n", printable(dir).c_str(),
                 std::strerror(errno));
    return 2;
  }

  Checker check;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(".", fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    // Files of other kinds (a named pipe, a device) that stoat would load are checked too,
    // so that the loader's reason for refusing them is shown.
    if (it->is_regular_file(ec) || (!it->is_directory(ec) && asset_kind_loaded(name)))
      check.files.push_back(it->path().lexically_relative(".").string());
  }
  std::sort(check.files.begin(), check.files.end());

  // A script.lua that is listed is checked below, with the loader's reason when it is not
  // a regular file; one that is not listed is missing, a folder or cannot be opened.
  if (!std::count(check.files.begin(), check.files.end(), "script.lua")) {
    const int regular = File_Check_Regular("script.lua");
    const int code = errno;
    if (regular < 0 && code == ENOENT)
      check.error("script.lua", "missing: stoat runs script.lua from the game folder at start-up");
    else if (regular == 0)
      check.error("script.lua", std::string("stoat cannot run it: ") + Load_Error_Reason());
    else if (regular < 0)
      check.error("script.lua", std::string("stoat cannot open it: ") + std::strerror(code));
  }
  check_font(check, "font.ttf");

  int checked = 0;
  for (const std::string& file : check.files) {
    const AssetKind* kind = asset_kind_loaded(file);
    if (!kind) continue;
    kind->check(check, file);
    ++checked;
  }

  auto plural = [](int n, const char* word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); };
  std::printf("stoat-check: %s checked, %s, %s\n", plural(checked, "file").c_str(),
              plural(check.errors, "error").c_str(), plural(check.warnings, "warning").c_str());
  return check.errors ? 2 : check.warnings ? 1 : 0;
}
