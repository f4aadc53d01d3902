#include <gtest/gtest.h>

TEST(Placeholder_output_order, Builds) {}
