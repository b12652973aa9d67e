// Shared pieces of the model tests: scratch files, stdout capture and a Lua state with the
// script functions.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "iqm_writer.h"
#include "model/model.h"
#include "pose_fixture.h"
#include "support/stdout_capture.h"

struct lua_State;

// A scratch folder removed with the object.
struct ScratchDir {
  std::filesystem::path path;
  ScratchDir();
  ~ScratchDir();
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) const;
};

// A fresh model store, render tables and Lua state with every script function.
class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Runs a chunk; fails the test on a Lua error.
  void run(const std::string& code);
  // The global's light userdata (null for nil).
  void* handle(const char* global);
  ScratchDir dir;
  lua_State* L = nullptr;
};
