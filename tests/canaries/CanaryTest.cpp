// A test program whose one case always fails, run as the test programs are, on this machine and
// under Wine: the canary of that way (tests/canaries/CMakeLists.txt), which fails the run should
// CTest not see it fail.
#include <gtest/gtest.h>

namespace {

TEST(Canary, FailsWhereTheTestProgramsRun) {
    FAIL() << "the canary fails on purpose";
}

} // namespace
