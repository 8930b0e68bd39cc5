/*
 * One check that VEXIL_BINARY is defined and not empty.
 */
#include <gtest/gtest.h>
TEST(Placeholder, BinaryPathIsKnown) { EXPECT_NE(std::string(VEXIL_BINARY), ""); }
