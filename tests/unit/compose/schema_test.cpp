#include <gtest/gtest.h>

TEST(Placeholder_schema, Builds) {}
