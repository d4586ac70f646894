/*
 * Checks the conversions from a script value to int, 64-bit int and float, and the random ranges.
 * Integer conversion rounds first, ties to even, and checks the range afterwards, while text is
 * parsed exactly instead of through a double. A value outside the range and text that is no number
 * give different error types. Float follows its own rule and lets large values become infinity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "platform/Error.h"
#include "util/Util.h"

namespace keel {
namespace {

using I64 = std::int64_t;

TEST(UtilConvert, IntRoundsTiesToEvenAndParsesInvariantText) {
    struct Case {
        Variant in;
        std::int32_t want;
    };
    // Ties go to the even neighbour: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. At the limits the
    // rounded value counts, so -2147483648.5 becomes -2147483648 and is still in range. An
    // exponent too large for an integer, as in the last case, must not upset the parser; the value
    // is simply 0.
    const Case cases[] = {
        {std::monostate{}, 0},
        {true, 1},
        {false, 0},
        {I64{-17}, -17},
        {2.5, 2},
        {3.5, 4},
        {-2.5, -2},
        {-3.5, -4},
        {2.4999, 2},
        {0.5, 0},
        {1.5, 2},
        {-0.0, 0},
        {2147483647.4, 2147483647},
        {-2147483648.5, -2147483648},
        {std::string("42"), 42},
        {std::string(" \t+5 \r\n"), 5},
        {std::string("-0"), 0},
        {std::string("1e3"), 1000},
        {std::string("1E+3"), 1000},
        {std::string("2.5"), 2},
        {std::string("3.5"), 4},
        {std::string("2.5000000000000000000001"), 3},  // exact, not rounded through a double
        {std::string(".5"), 0},
        {std::string("5."), 5},
        {std::string("-2147483648"), std::numeric_limits<std::int32_t>::min()},
        {std::string("0000000000000000000000012"), 12},
        {std::string("12500e-2"), 125},
        {std::string("1e-999999999999"), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(Util::Int(c.in), c.want);
    }
}

TEST(UtilConvert, LongKeepsAllSixtyFourBits) {
    EXPECT_EQ(Util::Long(std::string("9223372036854775807")), std::numeric_limits<I64>::max());
    EXPECT_EQ(Util::Long(std::string("-9223372036854775808")), std::numeric_limits<I64>::min());
    // This is 2^53 + 1. Parsed through a double it would come back as 9007199254740992.
    EXPECT_EQ(Util::Long(std::string("9007199254740993")), 9007199254740993LL) << "beyond double precision";
    EXPECT_EQ(Util::Long(I64{1} << 40), I64{1} << 40);
    EXPECT_EQ(Util::Long(4.5), 4);
    // -2^63 is exactly representable as a double and in range, whereas +2^63 is one past the
    // largest value and appears among the overflows below.
    EXPECT_EQ(Util::Long(-9223372036854775808.0), std::numeric_limits<I64>::min());
}

TEST(UtilConvert, OutOfRangeIsOverflowAndNonNumericTextIsFormatError) {
    // 2147483647.5 is a tie whose even neighbour is 2147483648, one too large; -2147483648.6
    // rounds to -2147483649. NaN and the infinities count as overflow, as numbers and as text, not
    // as a format error.
    const Variant overflowInt[] = {
        I64{2147483648LL}, I64{-2147483649LL}, 2147483647.5, -2147483648.6, 1e300,
        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
        std::string("2147483648"), std::string("2147483647.5"), std::string("1e10"), std::string("Infinity"),
        std::string("-infinity"), std::string("NaN"), std::string("99999999999999999999999999"),
    };
    for (const auto& v : overflowInt) EXPECT_THROW(Util::Int(v), OverflowError) << testing::PrintToString(v);
    const Variant overflowLong[] = {9223372036854775808.0, std::string("9223372036854775808"),
                                    std::string("-9223372036854775809"), std::string("9223372036854775807.5")};
    for (const auto& v : overflowLong) EXPECT_THROW(Util::Long(v), OverflowError) << testing::PrintToString(v);

    // The three conversions share one idea of what a number looks like: no group separators, hex,
    // doubled signs or inner blanks, and at least one digit in the mantissa and after an "e". The
    // last entry is a full-width digit one, which is not accepted as a digit.
    for (const char* text : {"", "   ", "abc", "12abc", "1,000", "0x10", "--1", "+-1", "- 1", "1e", "e3", ".", "1.2.3",
                             "1 2", "\xEF\xBC\x91"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(Util::Int(std::string(text)), FormatError);
        EXPECT_THROW(Util::Long(std::string(text)), FormatError);
        EXPECT_THROW(Util::Float(std::string(text)), FormatError);
    }
}

// The input is narrowed to float before rounding to two decimals, and that decides apparent ties:
// 2.675 becomes 2.67499995 and gives 2.67. True ties such as 0.125 go to even.
TEST(UtilConvert, FloatRoundsToHundredthsOfTheSinglePrecisionValue) {
    struct Case {
        Variant in;
        float want;
    };
    const Case cases[] = {
        {1.005, 1.0f},  // 1.005f is 1.00499999523...
        {std::string("1.005"), 1.0f},
        {0.125, 0.12f},  // exact tie, to even
        {0.375, 0.38f},
        {2.675, 2.67f},  // 2.675f is 2.67499995...
        {-1.115, -1.12f},  // -1.115f is -1.11500000953...
        {I64{7}, 7.0f},
        {true, 1.0f},
        {std::monostate{}, 0.0f},
        {std::string(" 1e-2 "), 0.01f},
        {std::string("+.5"), 0.5f},
        {std::string("5."), 5.0f},
        {std::string("-0"), -0.0f},
        {1e300, std::numeric_limits<float>::infinity()},
        {std::string("1e39"), std::numeric_limits<float>::infinity()},
        {std::string("-1e-50"), -0.0f},
        {123456789.0, 123456792.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(Util::Float(c.in), c.want);
    }
    // Checked apart from the table because NaN does not compare equal to itself.
    EXPECT_TRUE(std::isnan(Util::Float(std::string("NaN"))));
}

TEST(UtilRandom, IntegerRangeExcludesMax) {
    // Equal bounds are allowed and return that bound, although the range is then empty.
    EXPECT_EQ(Util::Random(5, 5), 5);
    EXPECT_EQ(Util::Random(-3, -2), -3);
    std::set<int> seen;
    // With four equally likely values, 400 draws miss one of them with a chance of about 4 *
    // 0.75^400, which is practically zero.
    for (int i = 0; i < 400; ++i) {
        const int v = Util::Random(0, 4);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 4);
        seen.insert(v);
    }
    EXPECT_EQ(seen.size(), 4u);
    // The width of this range, 2^32 - 1, does not fit in an int, so computing it in int would
    // overflow.
    const int wide = Util::Random(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    EXPECT_LT(wide, std::numeric_limits<int>::max());
    EXPECT_THROW(Util::Random(2, 1), ArgumentError);
}

TEST(UtilRandom, FloatRangeIncludesBothEnds) {
    EXPECT_EQ(Util::RandomFloat(1.5f, 1.5f), 1.5f);
    // Both start outside the range on the wrong side, so the first draw replaces them.
    float lo = 10, hi = -10;
    for (int i = 0; i < 2000; ++i) {
        const float v = Util::Random(-1.0f, 1.0f);
        ASSERT_GE(v, -1.0f);
        ASSERT_LE(v, 1.0f);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // A uniform draw falls in the lowest twentieth of the range, from -1 to -0.9, once in 20
    // times, so 2000 draws practically cannot miss it. The same holds for the top.
    EXPECT_LT(lo, -0.9f);
    EXPECT_GT(hi, 0.9f);
}

}  // namespace
}  // namespace keel
