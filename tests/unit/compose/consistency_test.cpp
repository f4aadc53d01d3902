#include <gtest/gtest.h>

TEST(Placeholder_consistency, Builds) {}
