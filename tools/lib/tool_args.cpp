// The command line every small tool shares.
#include "tool_args.h"

#include <cstring>

#include "printable.h"

int tool_arguments(int argc, char** argv, const char* name, void (*usage)(std::FILE*), size_t most,
                   std::vector<std::string>* operands) {
  bool options_end = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    // The arg[1] test lets a lone "-" through as an operand, and an empty argument falls through
    // the same way.
    if (!options_end && arg[0] == '-' && arg[1]) {
      if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
        usage(stdout);
        return 0;
      }
      if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s %s\n", name, STOAT_VERSION);
        return 0;
      }
      if (std::strcmp(arg, "--") == 0) {
        options_end = true;
        continue;
      }
      std::fprintf(stderr, "%s: unknown option %s\n", name, printable(arg).c_str());
      usage(stderr);
      return 2;
    }
    operands->push_back(arg);
  }
  // Checked after the loop, so --help or --version still wins when too many operands are given. An
  // unknown option met earlier in argv ends the call before either.
  if (operands->size() > most) {
    std::fprintf(stderr, "%s: %zu folders given, one at most\n", name, operands->size());
    usage(stderr);
    return 2;
  }
  return -1;
}
