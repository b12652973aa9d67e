// The stoat module's table against its section of docs/reference.md: every field the module has is
// documented there, and the section names nothing the module lacks.
#include "app/stoat_module.h"

#include <gtest/gtest.h>

#include <fstream>
#include <lua.hpp>
#include <set>
#include <sstream>
#include <string>

TEST(StoatModule, ReferenceSectionListsExactlyTheModulesFields) {
  lua_State* L = luaL_newstate();
  ASSERT_EQ(Stoat_Module_Open(L), 1);
  std::set<std::string> fields;
  lua_pushnil(L);
  while (lua_next(L, -2)) {
    fields.insert(lua_tostring(L, -2));
    lua_pop(L, 1);
  }
  lua_close(L);

  std::ifstream file(STOAT_SOURCE_DIR "/docs/reference.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::string reference = text.str();
  const size_t start = reference.find("\n## The stoat module\n");
  ASSERT_NE(start, std::string::npos);
  const size_t end = reference.find("\n## ", start + 1);
  const std::string section = reference.substr(start, end - start);
  // The table's rows: "| `stoat.name` | ...".
  std::set<std::string> rows;
  std::istringstream lines(section);
  std::string line;
  const std::string open = "| `stoat.";
  while (std::getline(lines, line)) {
    if (line.rfind(open, 0) != 0) continue;
    size_t close = line.find('`', open.size());
    if (close != std::string::npos) rows.insert(line.substr(open.size(), close - open.size()));
  }
  EXPECT_EQ(rows, fields);
}
