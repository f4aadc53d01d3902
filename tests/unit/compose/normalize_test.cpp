#include <gtest/gtest.h>

TEST(Placeholder_normalize, Builds) {}
