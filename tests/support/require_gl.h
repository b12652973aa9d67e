// REQUIRE_GL_CONTEXT(): the first statement of a GL test or fixture SetUp. Without a GL
// context the test fails, or is skipped when STOAT_ALLOW_NO_GL is set.
#pragma once
#include <gtest/gtest.h>

#include "support/gl_context.h"

#define REQUIRE_GL_CONTEXT()                                                                  \
  do {                                                                                        \
    if (!gl_test_context()) {                                                                 \
      if (!gl_missing_allowed())                                                              \
        FAIL() << "no GL context: run the tests under scripts/with-xvfb (or set "             \
                  "STOAT_ALLOW_NO_GL=1 to skip the GL tests on a machine without a display)"; \
      GTEST_SKIP() << "no GL context (skipped: STOAT_ALLOW_NO_GL is set)";                    \
    }                                                                                         \
  } while (0)
