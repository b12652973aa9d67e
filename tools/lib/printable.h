// Names as the tools print them: a file name may hold any byte but '/' and NUL, and an
// escape sequence or a newline in one must not recolour the terminal or split a line.
#pragma once
#include <string>

// `text` with each control byte (below 0x20, and 0x7f) written as \xHH; everything else,
// UTF-8 included, as it is.
std::string printable(const std::string& text);
