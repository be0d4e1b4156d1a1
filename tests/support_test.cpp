// The helpers every suite leans on: a wrong answer here would hide faults
// elsewhere.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

struct DifferenceCase {
    const char* name;
    const char* actual;
    const char* expected;
    const char* difference;
};

// gtest finds this by argument-dependent lookup and prints the case's name instead of the struct's
// raw bytes.
void PrintTo(const DifferenceCase& c, std::ostream* os) {
    *os << c.name;
}

class FirstDifference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(FirstDifference, NamesTheFirstLineThatParts) {
    const DifferenceCase& c = GetParam();
    EXPECT_EQ(first_difference(c.actual, c.expected), c.difference);
}

const DifferenceCase difference_cases[] = {
    {"BothEmpty", "", "", ""},
    {"Equal", "a\nb\n", "a\nb\n", ""},
    {"EqualWithoutLastNewline", "a\nb", "a\nb", ""},
    {"SecondLine", "a\nb\nc\n", "a\nx\nc\n", "line 2: got 'b\n' expected 'x\n'"},
    {"ActualShorter", "a\n", "a\nb\n", "line 2: got (end of text) expected 'b\n'"},
    {"ExpectedShorter", "a\nb\n", "a\n", "line 2: got 'b\n' expected (end of text)"},
    {"OnlyTheLastNewline", "a\nb", "a\nb\n", "line 2: got 'b' expected 'b\n'"},
    {"EmptyAgainstText", "", "a\n", "line 1: got (end of text) expected 'a\n'"},
};

// The generator uses each case's name as the test's suffix, so names must be unique and hold only
// characters gtest accepts.
INSTANTIATE_TEST_SUITE_P(Support, FirstDifference, testing::ValuesIn(difference_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Support, LeastWhereFindsTheEdgeToAStep) {
    // The edges sit on and beside a step boundary: 4095 and 4096 both give 4096, while 4097 gives
    // 8192. The last edge equals high, so every probe fails and high comes back unprobed.
    for (const unsigned long long edge : {1ull, 4095ull, 4096ull, 4097ull, 123'456'789ull, 1ull << 28}) {
        SCOPED_TRACE(edge);
        int probes = 0;
        const unsigned long long least = least_where(0, 1ull << 28, 4096, [&](unsigned long long value) {
            ++probes;
            // With low at 0, low plus whole steps is always a multiple of 4096.
            EXPECT_EQ(value % 4096, 0u) << "probed off the step";
            return value >= edge;
        });
        EXPECT_GE(least, edge);
        EXPECT_LT(least - edge, 4096u);
        // The range holds 2^28 / 2^12 = 2^16 steps, and each probe halves it, so 16 probes reach a
        // single step.
        EXPECT_LE(probes, 16);
    }
    // A range no wider than a step is answered without a probe.
    EXPECT_EQ(least_where(10, 14, 4,
                          [](unsigned long long) {
                              ADD_FAILURE() << "probed";
                              return true;
                          }),
              14u);
}

}  // namespace
