// The public header compiles as C99 and as C++ (its layout checks run in both).
#include <gtest/gtest.h>

extern "C" int kavo_header_check_c(void);
int kavo_header_check_cpp();

TEST(PublicHeader, CompilesAsCAndCpp)
{
    EXPECT_GT(kavo_header_check_c(), 0);
    EXPECT_GT(kavo_header_check_cpp(), 0);
}
