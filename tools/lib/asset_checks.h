// stoat-check's findings and its check of each kind of file a game folder holds, loaded
// with stoat's own loaders as the game would load them.
#pragma once
#include <string>
#include <vector>

// What a run found: one line on stdout per finding, counted for the summary.
struct Checker {
  int errors = 0;
  int warnings = 0;
  std::vector<std::string> files;  // relative to the game folder, sorted

  void error(const std::string& where, const std::string& text);
  void warning(const std::string& where, const std::string& text);
};

// Each check runs with the game folder as the working directory, `path` relative to it.
void check_lua(Checker& check, const std::string& path);
void check_iqm(Checker& check, const std::string& path);
void check_dds(Checker& check, const std::string& path);
void check_stl(Checker& check, const std::string& path);
void check_ogg(Checker& check, const std::string& path);
// The game folder's font.ttf, opened and drawn the way stoat.text does; nothing when
// there is none.
void check_font(Checker& check, const std::string& path);
