#include <gtest/gtest.h>

TEST(Placeholder_yaml_reader, Builds) {}
