/*
 * Checks that a new korvotest::TempDir names a directory that really exists.
 */
#include <gtest/gtest.h>
#include "Support/TestUtil.h"
TEST (Smoke, TempDirExists) { korvotest::TempDir d; EXPECT_TRUE (d.get().isDirectory()); }
