#include <gtest/gtest.h>

TEST(Placeholder_interpolation, Builds) {}
