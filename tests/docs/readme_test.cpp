// The README is the game developer's reference: its function table must list exactly the
// registered globals, name the function each alias shares, and give the flag bits the
// engine uses.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "model/model.h"
#include "render/vram.h"
#include "script/registry.h"

namespace {

// Reads the whole README from the source tree through STOAT_SOURCE_DIR, so the tests don't depend
// on the working directory. If the file can't be opened the result is an empty string, not an
// error; the tests then stop at their own assertions that rows, records or blocks were found.
std::string read_readme() {
  std::ifstream file(STOAT_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines of the level-2 section whose heading starts with `title`, up to the next
// level-2 heading.
std::vector<std::string> section_lines(const std::string& text, const std::string& title) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("## ", 0) == 0) {
      // Only the first title.size() characters after "## " are compared, so a heading with more
      // words after the title matches too. A "### " heading doesn't begin with "## ", because its
      // third character is '#', so it stays in the section as an ordinary line; documented_records
      // needs that to find its subsections.
      inside = line.compare(3, title.size(), title) == 0;
      continue;
    }
    if (inside) lines.push_back(line);
  }
  return lines;
}

bool is_identifier(const std::string& s) {
  // The cast matters because the cctype functions are undefined for negative values, which a plain
  // char holds for the bytes of UTF-8 text.
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s[0]))) return false;
  for (char c : s)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// A table row whose first cell is a single backticked identifier: "| `Name` | ... |".
// Gives the name and the cells after it.
bool named_row(const std::string& line, std::string* name, std::vector<std::string>* cells) {
  if (line.rfind("| `", 0) != 0) return false;
  size_t close = line.find('`', 3);
  if (close == std::string::npos) return false;
  size_t bar = line.find('|', close);
  // Only spaces may stand between the closing backtick and the next bar, so a first cell such as
  // "`A`, `B`" or "`A` (old)" is no named row. In "| `Foo` | x |" the closing backtick is at 6 and
  // the bar at 8, and the name is the 3 characters from index 3.
  if (bar == std::string::npos || line.find_first_not_of(' ', close + 1) != bar) return false;
  *name = line.substr(3, close - 3);
  // The name is already stored when this check fails, so callers may use it only after a true
  // result.
  if (!is_identifier(*name)) return false;
  cells->clear();
  // Cells keep their surrounding spaces, and the bar that ends the row adds no empty cell: " x | y
  // |" gives " x " and " y ". A row with nothing after its first cell returns true with no cells.
  std::istringstream rest(line.substr(bar + 1));
  std::string cell;
  while (std::getline(rest, cell, '|')) cells->push_back(cell);
  return true;
}

struct ReferenceRow {
  std::string name;
  std::string line;
};

std::vector<ReferenceRow> reference_rows() {
  std::vector<ReferenceRow> rows;
  std::string name;
  std::vector<std::string> cells;
  // Table headers and separator lines fail named_row and drop out here. Repeated names are kept as
  // separate rows, which lets the first test count them.
  for (const std::string& line : section_lines(read_readme(), "Function reference"))
    if (named_row(line, &name, &cells)) rows.push_back({name, line});
  return rows;
}

}  // namespace

TEST(ReadmeReference, ListsEveryRegisteredGlobalOnceAndNothingElse) {
  std::vector<ReferenceRow> rows = reference_rows();
  ASSERT_FALSE(rows.empty()) << "no \"## Function reference\" table rows found in README.md";

  std::set<std::string> registered;
  for (const ScriptGlobal& global : script_globals) registered.insert(global.name);
  // The set would swallow a name registered twice; comparing its size with the table's count
  // proves that the names are distinct.
  ASSERT_EQ(registered.size(), size_t(SCRIPT_GLOBAL_COUNT));

  std::map<std::string, int> listed;
  for (const ReferenceRow& row : rows) {
    ++listed[row.name];
    EXPECT_TRUE(registered.count(row.name)) << "README lists `" << row.name << "`, which is not registered";
  }
  for (const std::string& name : registered) {
    // Indexing the map gives 0 for a name that was never listed, so this one check catches both a
    // missing row and a repeated one.
    EXPECT_EQ(listed[name], 1) << "`" << name << "` should be listed exactly once in the README reference";
  }
}

// A global registered with the function of an earlier one is an alias; its row must say
// which function it shares, or a reader cannot tell the two names behave alike.
TEST(ReadmeReference, AliasRowsNameTheFunctionTheyShare) {
  std::map<std::string, std::string> row_of;
  for (const ReferenceRow& row : reference_rows()) row_of[row.name] = row.line;

  int aliases = 0;
  for (int i = 0; i < SCRIPT_GLOBAL_COUNT; ++i) {
    // The inner loop runs from the start of the table and stops at the first match, so an alias is
    // always compared with the earliest name of its function and counted once. With one function
    // registered at 2, 5 and 9, the rows of 5 and 9 must both name the global at 2, and the count
    // grows by two.
    for (int j = 0; j < i; ++j) {
      if (script_globals[j].function != script_globals[i].function) continue;
      ++aliases;
      const std::string alias = script_globals[i].name;
      const std::string original = script_globals[j].name;
      ASSERT_TRUE(row_of.count(alias)) << alias;
      // The backticks are part of the search, so a longer name that merely contains the original
      // one doesn't satisfy it.
      EXPECT_NE(row_of[alias].find("`" + original + "`"), std::string::npos)
          << "the row of `" << alias << "` should name `" << original << "`";
      break;
    }
  }
  // The exact count keeps the loop from passing without having found an alias. Registering or
  // dropping an alias means changing this number along with the README.
  EXPECT_EQ(aliases, 5);
}

TEST(ReadmeFlags, BitValuesMatchTheEngine) {
  // The values come from the engine's own headers, so a changed bit shows up as a README mismatch.
  // A new flag has to be added here as well as to the README, or the size comparison at the end
  // fails.
  const std::map<std::string, int> engine = {
      {"ANIM_PLAY", ANIM_PLAY},
      {"ANIM_LOOP", ANIM_LOOP},
      {"ANIM_REVERSE", ANIM_REVERSE},
      {"ANIM_INTERPOLATE", ANIM_INTERPOLATE},
      {"ANIM_IGNORE", ANIM_IGNORE},
      {"SOUND_LOADED", SOUND_LOADED},
      {"SOUND_PLAYING", SOUND_PLAYING},
      {"SOUND_LOOP", SOUND_LOOP},
      {"SOUND_STARTED", SOUND_STARTED},
      {"SOUND_REWOUND", SOUND_REWOUND},
      {"SOUND_REWIND", SOUND_REWIND},
      {"SOUND_MUTED", SOUND_MUTED},
      {"VRAM_BUFFER_STATIC", VRAM_BUFFER_STATIC},
      {"VRAM_BUFFER_EMPTY", VRAM_BUFFER_EMPTY},
  };
  std::map<std::string, int> documented;
  std::string name;
  std::vector<std::string> cells;
  for (const std::string& line : section_lines(read_readme(), "Flag bits")) {
    if (!named_row(line, &name, &cells) || cells.empty()) continue;
    // The value cell holds the mask as `0x..`.
    const std::string& value = cells[0];
    size_t hex = value.find("0x");
    ASSERT_NE(hex, std::string::npos) << line;
    // Base 16 accepts the 0x prefix and parsing stops at the first character that is no hex digit,
    // so a cell of " `0x10` " gives 16.
    documented[name] = std::stoi(value.substr(hex), nullptr, 16);
  }
  for (const auto& [flag, bit] : engine) {
    ASSERT_TRUE(documented.count(flag)) << "README's \"## Flag bits\" lacks `" << flag << "`";
    EXPECT_EQ(documented[flag], bit) << flag;
  }
  // The loop has shown that each engine flag is documented, so equal sizes leave no room for an
  // extra name in the README.
  EXPECT_EQ(documented.size(), engine.size()) << "README documents a flag the engine does not define";
}
