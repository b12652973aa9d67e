// The command line every small tool shares: its operands, -h/--help, --version and "--".
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// Reads argv[1..] into `operands` ("--" ends the options; "-" alone is an operand). Returns
// -1 to go on, or the exit status to leave with: 0 after --help (usage on stdout) or
// --version ("NAME VERSION"), 2 after an unknown option (named, then usage on stderr).
// When more than `most` operands are given it says so and returns 2 as well.
int tool_arguments(int argc, char** argv, const char* name, void (*usage)(std::FILE*), size_t most,
                   std::vector<std::string>* operands);
