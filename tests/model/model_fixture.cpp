// The model tests' fixture: scratch folders, a clean store and instance table, running Lua.
#include "model_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <lua.hpp>
#include <random>

#include "model/playback.h"
#include "model/store.h"
#include "render/vram.h"
#include "script/registry.h"

ScratchDir::ScratchDir() {
  std::random_device rd;
  for (;;) {
    path = std::filesystem::temp_directory_path() /
           ("stoat-model-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false when the name is already taken, so the loop draws another
    // number; the folder is therefore new, and the destructor can delete everything in it.
    if (std::filesystem::create_directory(path, ec)) break;
  }
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

std::string ScratchDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  std::string full = (path / name).string();
  std::FILE* out = std::fopen(full.c_str(), "wb");
  if (out) {
    // An empty vector may have a null data pointer, so the write is skipped, yet fopen has already
    // left a zero-byte file.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
  }
  return full;
}

void ModelTest::SetUp() {
  Stoat_Reset_All();
  L = luaL_newstate();
  luaL_openlibs(L);
  Script_Register_API(L);
}

void ModelTest::TearDown() {
  // Closing the state runs remaining Lua finalizers, so they execute before the reset.
  lua_close(L);
  Stoat_Reset_All();
}

void ModelTest::run(const std::string& code) {
  // A failure here returns from run only; the calling test continues.
  ASSERT_EQ(luaL_dostring(L, code.c_str()), 0) << lua_tostring(L, -1);
}

void* ModelTest::handle(const char* global) {
  lua_getglobal(L, global);
  // Gives null when the global is nil or another non-userdata value.
  void* p = lua_touserdata(L, -1);
  lua_pop(L, 1);
  return p;
}
