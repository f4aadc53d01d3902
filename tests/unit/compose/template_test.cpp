#include <gtest/gtest.h>

TEST(Placeholder_template, Builds) {}
