#include <gtest/gtest.h>

TEST(Placeholder_dotenv, Builds) {}
