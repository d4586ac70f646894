// Conversions and random numbers.
#include <charconv>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>

#include "platform/Statics.h"
#include "util/Util.h"

namespace keel {

namespace {

// The engine's shared generator behind RandomFloat.
struct SharedRandom {
    // Every draw changes the generator's state, so draws from several threads must take turns.
    std::mutex mutex;
    std::mt19937 gen{std::random_device{}()};
};

// The floor makes this work for negatives too: -2.5 has floor -3 and diff 0.5; -3 is odd, so the
// result is -2. For 2.5 the floor 2 is even and stays.
double RoundHalfEven(double x) {
    const double fl = std::floor(x);
    const double diff = x - fl;  // exact for every finite double
    if (diff > 0.5) return fl + 1;
    if (diff < 0.5) return fl;
    // A tie goes to the even neighbour: fl is even when half of it has no fraction.
    return std::floor(fl / 2.0) * 2.0 == fl ? fl : fl + 1;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Only a is lowered, so b must already be lower-case.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// Numeric text in invariant form: [ws][sign](digits[.digits]|.digits)[(e|E)[sign]digits][ws],
// or [ws][sign](Infinity|NaN)[ws]. The value is sign * digits * 10^exponent, with digits free of
// leading zeros ("" for zero).
struct ParsedNumber {
    bool negative = false;
    bool infinity = false;
    bool nan = false;
    std::string digits;
    std::int64_t exponent = 0;
    // A view into the text given to ParseNumber, which must outlive this struct.
    std::string_view text;  // trimmed, without a leading "+"
};

// Checks the whole grammar and splits the text into digits and a power of ten without rounding, so
// that the integer path can round exactly. "12.5e1" gives digits "125" and exponent 1 - 1 = 0.
ParsedNumber ParseNumber(std::string_view s) {
    // Kept because s shrinks below, while the error quotes the full input.
    const std::string original(s);
    auto fail = [&]() -> ParsedNumber {
        throw FormatError("Input string was not in a correct format: \"" + original + "\"");
    };
    while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
    ParsedNumber p;
    std::string_view body = s;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        p.negative = body.front() == '-';
        body.remove_prefix(1);
        // std::from_chars, which later reads this text, accepts a leading "-" but not a "+".
        if (!p.negative) s.remove_prefix(1);
    }
    p.text = s;
    if (EqualsNoCase(body, "infinity")) {
        p.infinity = true;
        return p;
    }
    if (EqualsNoCase(body, "nan")) {
        p.nan = true;
        return p;
    }
    std::size_t i = 0;
    bool anyDigit = false;
    std::int64_t fractionDigits = 0;
    // Leading zeros are left out of digits but still counted in the fraction: "0.050" gives digits
    // "50" and three fraction digits, thus 50 * 10^-3.
    auto take = [&](bool fraction) {
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            anyDigit = true;
            if (!(p.digits.empty() && body[i] == '0')) {
                p.digits.push_back(body[i]);
                if (fraction) ++fractionDigits;
            } else if (fraction) {
                ++fractionDigits;  // a leading zero of the fraction still scales the value
            }
            ++i;
        }
    };
    take(false);
    if (i < body.size() && body[i] == '.') {
        ++i;
        take(true);
    }
    // Rejects empty text, a lone sign and a lone "."; "5." and ".5" both pass.
    if (!anyDigit) fail();
    std::int64_t exp = 0;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool expNegative = false;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) expNegative = body[i++] == '-';
        const std::size_t start = i;
        while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
            // Saturate: beyond a billion the value is zero or out of every range anyway.
            if (exp < 1'000'000'000) exp = exp * 10 + (body[i] - '0');
            ++i;
        }
        if (i == start) fail();
        if (expNegative) exp = -exp;
    }
    if (i != body.size()) fail();
    // Zero gets exponent 0 whatever was written, so "0e999" is a plain zero.
    p.exponent = p.digits.empty() ? 0 : exp - fractionDigits;
    return p;
}

// Exact decimal to integer with ties to even; false when the magnitude exceeds limit.
bool DecimalToInteger(const ParsedNumber& p, std::uint64_t limit, std::uint64_t& magnitude) {
    magnitude = 0;
    if (p.digits.empty()) return true;
    const auto len = static_cast<std::int64_t>(p.digits.size());
    // For "12.5" this is 3 - 1 = 2; for "0.005" it is 1 - 3 = -2, meaning zeros follow the point.
    const std::int64_t intLen = len + p.exponent;  // digits before the decimal point
    // The first digit is never zero, so 21 digits exceed the 20-digit maximum of 64 bits. This
    // also bounds the loop below when the exponent is huge.
    if (intLen > 20) return false;
    std::uint64_t value = 0;
    auto push = [&](int d) {
        // Tested before multiplying, because unsigned arithmetic would wrap silently.
        if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / 10) return false;
        value = value * 10 + static_cast<unsigned>(d);
        return true;
    };
    // Positions past the stored digits count as zeros: "12e2" pushes 1, 2, 0, 0.
    for (std::int64_t k = 0; k < intLen; ++k)
        if (!push(k < len ? p.digits[static_cast<std::size_t>(k)] - '0' : 0)) return false;
    // The fraction: digits from intLen on (with -intLen zeros in front when intLen < 0).
    bool up = false;
    // A negative intLen means a value below 0.1, which rounds to zero with no further test.
    // Otherwise the first fraction digit decides, and the rest matter only after a 5: "2.5" stays
    // 2, while "2.51" becomes 3.
    if (intLen >= 0 && intLen < len) {
        const char first = p.digits[static_cast<std::size_t>(intLen)];
        bool restNonZero = false;
        for (std::int64_t k = intLen + 1; k < len && !restNonZero; ++k)
            restNonZero = p.digits[static_cast<std::size_t>(k)] != '0';
        if (first > '5' || (first == '5' && restNonZero)) up = true;
        else if (first == '5') up = (value & 1) != 0;
    }
    if (up) {
        if (value == std::numeric_limits<std::uint64_t>::max()) return false;
        ++value;
    }
    // Compared after rounding, so "2147483647.5" rounds to 2147483648 and fails the Int32 limit,
    // while "-2147483648.5" rounds to the even 2147483648 and fits the negative one.
    if (value > limit) return false;
    magnitude = value;
    return true;
}

[[noreturn]] void Overflow(const char* type) {
    throw OverflowError(std::string("Value was either too large or too small for ") + type + ".");
}

// The upper bound is exclusive because the largest Int64 has no exact double, whereas 2^63 does.
// The range test must precede the cast, which is undefined for values that do not fit.
std::int64_t DoubleToInteger(double d, double lowInclusive, double highExclusive, const char* type) {
    if (std::isnan(d)) Overflow(type);
    const double r = RoundHalfEven(d);
    if (!(r >= lowInclusive && r < highExclusive)) Overflow(type);
    return static_cast<std::int64_t>(r);
}

// Shared by Int and Long. Text and 64-bit integers never pass through double, which would lose
// digits above 2^53.
std::int64_t ToInteger(const Variant& o, std::int64_t min, std::int64_t max, const char* type) {
    // Doubles in [min, max + 1) round into range; max + 1 and -min are powers of two, exact in double.
    const double lo = static_cast<double>(min);
    const double hi = -lo;
    std::int64_t v = 0;
    if (std::holds_alternative<std::monostate>(o)) return 0;
    if (auto* b = std::get_if<bool>(&o)) return *b ? 1 : 0;
    if (auto* i = std::get_if<std::int64_t>(&o)) {
        v = *i;
    } else if (auto* d = std::get_if<double>(&o)) {
        return DoubleToInteger(*d, lo, hi, type);
    } else {
        const ParsedNumber p = ParseNumber(std::get<std::string>(o));
        if (p.infinity || p.nan) Overflow(type);
        std::uint64_t mag = 0;
        // The negative side reaches one further: 2147483648 is allowed only with a minus sign.
        const std::uint64_t limit = p.negative ? static_cast<std::uint64_t>(max) + 1 : static_cast<std::uint64_t>(max);
        if (!DecimalToInteger(p, limit, mag)) Overflow(type);
        // Negated as unsigned, since the magnitude 2^63 has no positive Int64 counterpart to
        // negate.
        v = p.negative ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
    }
    if (v < min || v > max) Overflow(type);
    return v;
}

// Parses straight to float; going through double would round twice and could end on a neighbouring
// float.
float TextToFloat(const std::string& text) {
    const ParsedNumber p = ParseNumber(text);
    if (p.nan) return std::numeric_limits<float>::quiet_NaN();
    if (p.infinity) return p.negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    if (p.digits.empty()) return p.negative ? -0.0f : 0.0f;
    float f = 0;
    const auto r = std::from_chars(p.text.data(), p.text.data() + p.text.size(), f, std::chars_format::general);
    // from_chars leaves f unchanged here and does not tell too large from too small.
    if (r.ec == std::errc::result_out_of_range) {
        // Digits before the point decide between overflow and underflow.
        const bool huge = static_cast<std::int64_t>(p.digits.size()) + p.exponent > 0;
        // "1e50" gives 1 + 50 > 0, hence infinity; "1e-60" gives 1 - 60 < 0, hence zero.
        f = huge ? std::numeric_limits<float>::infinity() : 0.0f;
        return p.negative ? -f : f;
    }
    if (r.ec != std::errc{} || r.ptr != p.text.data() + p.text.size())
        throw FormatError("Input string was not in a correct format: \"" + text + "\"");
    return f;
}

}  // namespace

std::int32_t Util::Int(const Variant& o) {
    // The narrowing loses nothing, because ToInteger has already enforced these bounds.
    return static_cast<std::int32_t>(ToInteger(o, std::numeric_limits<std::int32_t>::min(),
                                               std::numeric_limits<std::int32_t>::max(), "an Int32"));
}

std::int64_t Util::Long(const Variant& o) {
    return ToInteger(o, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max(), "an Int64");
}

float Util::Float(const Variant& o) {
    float f = 0;
    if (std::holds_alternative<std::monostate>(o)) return 0;
    if (auto* b = std::get_if<bool>(&o)) f = *b ? 1.0f : 0.0f;
    else if (auto* i = std::get_if<std::int64_t>(&o)) f = static_cast<float>(*i);
    else if (auto* d = std::get_if<double>(&o)) f = static_cast<float>(*d);
    else f = TextToFloat(std::get<std::string>(o));
    const double wide = f;
    // Beyond 1e16 a double has no hundredths left to round.
    if (!std::isfinite(wide) || std::fabs(wide) >= 1e16) return f;
    // A float's 24-bit significand times 100 fits a double exactly, so ties are real ties: 0.125
    // gives 12.5, then 12, then 0.12, while 0.375 gives 37.5, then 38, then 0.38.
    return static_cast<float>(RoundHalfEven(wide * 100.0) / 100.0);
}

std::int32_t Util::Random(std::int32_t min, std::int32_t max) {
    if (min > max)
        throw ArgumentError("'min' (" + std::to_string(min) + ") cannot be greater than 'max' (" + std::to_string(max) + ").");
    // Returns early because the distribution below would get an upper bound smaller than its lower
    // one.
    if (min == max) return min;
    std::mt19937 gen(std::random_device{}());
    // The distribution includes both ends, so max - 1 keeps max out: Random(1, 4) yields 1, 2 or
    // 3.
    std::uniform_int_distribution<std::int64_t> dist(min, static_cast<std::int64_t>(max) - 1);
    return static_cast<std::int32_t>(dist(gen));
}

float Util::RandomFloat(float min, float max) {
    // 2^24 + 1 equally spaced steps from 0 to 1, both included.
    constexpr std::uint32_t kSteps = 1u << 24;
    std::uint32_t k;
    {
        auto& shared = Statics::Get<SharedRandom>();
        std::lock_guard lock(shared.mutex);
        // The upper end is included, so k can equal kSteps and t can be exactly 1.
        k = std::uniform_int_distribution<std::uint32_t>(0, kSteps)(shared.gen);
    }
    const double t = static_cast<double>(k) / kSteps;
    // Computed in double so that max - min cannot overflow for ends near the float limits.
    const double v = static_cast<double>(min) + (static_cast<double>(max) - min) * t;
    // Sorted because, unlike the integer Random, this accepts min > max. The clamp then keeps the
    // rounding to float from leaving the interval.
    const float lo = std::fmin(min, max), hi = std::fmax(min, max);
    return std::fmin(std::fmax(static_cast<float>(v), lo), hi);
}

}  // namespace keel
