#include <gtest/gtest.h>

#include <limits>

#include "model/JsonNumbers.h"

namespace reelwright {
namespace {

using Json = nlohmann::json;

// What a file from outside may hold where a number belongs: every value gives a number or a
// sentence, none wraps round, casts out of range or throws. (A sanitizer build checks the
// casts themselves.)
TEST(JsonNumbers, everyValueGivesANumberOrWhatIsWrong) {
    struct Case {
        const char* text;  // parsed as JSON
        std::optional<std::int64_t> whole;  // read as a whole number from 0 to 63
        std::optional<double> finite;
        const char* problem;  // a part of the whole number's problem
    };
    const Case cases[] = {
        {"0", 0, 0.0, ""},
        {"63", 63, 63.0, ""},
        {"3.0", 3, 3.0, ""},
        {"6.3e1", 63, 63.0, ""},
        {"64", std::nullopt, 64.0, "is too large (at most 63): 64"},
        {"-1", std::nullopt, -1.0, "is too small (at least 0): -1"},
        {"1e300", std::nullopt, 1e300, "is too large (at most 63): 1e+300"},
        {"-1e300", std::nullopt, -1e300, "is too small"},
        {"18446744073709551615", std::nullopt, 18446744073709551615.0, "is too large"},
        {"-9223372036854775808", std::nullopt, -9223372036854775808.0, "is too small"},
        {"0.5", std::nullopt, 0.5, "must be a whole number, not 0.5"},
        {"\"1\"", std::nullopt, std::nullopt, "must be a whole number, not string"},
        {"null", std::nullopt, std::nullopt, "must be a whole number, not null"},
        {"[1]", std::nullopt, std::nullopt, "must be a whole number, not array"},
        {"true", std::nullopt, std::nullopt, "must be a whole number, not boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Json value = Json::parse(c.text);
        const auto whole = JsonNumbers::whole(value, 0, 63);
        EXPECT_EQ(whole.number, c.whole);
        EXPECT_NE(whole.problem.find(c.problem), std::string::npos) << whole.problem;
        EXPECT_EQ(whole.problem.empty(), whole.number.has_value());
        const auto finite = JsonNumbers::finite(value);
        EXPECT_EQ(finite.number, c.finite);
        EXPECT_EQ(finite.problem.empty(), finite.number.has_value());
    }
    // NaN and infinity can only come from code, never from a parsed file; refused all the same.
    for (const double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(JsonNumbers::whole(Json(odd), 0, 63).number);
        EXPECT_FALSE(JsonNumbers::finite(Json(odd)).number);
    }
    // The whole 64-bit range: the bounds themselves are numbers, one beyond is not.
    constexpr auto low = std::numeric_limits<std::int64_t>::min(), high = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(JsonNumbers::whole(Json(high), low, high).number, high);
    EXPECT_EQ(JsonNumbers::whole(Json(low), low, high).number, low);
    EXPECT_FALSE(JsonNumbers::whole(Json::parse("9223372036854775808"), low, high).number);
    EXPECT_FALSE(JsonNumbers::whole(Json::parse("9.3e18"), low, high).number);
    EXPECT_EQ(JsonNumbers::within(Json(2), 0.125, 8).number, 2.0);
    EXPECT_EQ(JsonNumbers::within(Json(1e300), 0.125, 8).problem, "must be between 0.125 and 8, not 1e+300");
}

}  // namespace
}  // namespace reelwright
