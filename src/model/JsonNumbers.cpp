#include "model/JsonNumbers.h"

#include <cmath>
#include <cstdio>

namespace reelwright::JsonNumbers {

using Json = nlohmann::json;

namespace {

/// A value as the user wrote it, cut short: a long string must not make the message long.
std::string shown(const Json& value) {
    std::string text = value.dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return text;
}

std::string notANumber(const Json& value) { return std::string("must be a number, not ") + value.type_name(); }

}  // namespace

Reading<double> finite(const Json& value) {
    if (!value.is_number()) return {std::nullopt, notANumber(value)};
    // A value too large for a double (1e400) is parsed as infinity.
    const double number = value.get<double>();
    if (!std::isfinite(number)) return {std::nullopt, "must be a finite number, not " + shown(value)};
    return {number, {}};
}

Reading<double> within(const Json& value, double min, double max) {
    Reading<double> read = finite(value);
    if (read.number && !(*read.number >= min && *read.number <= max)) {
        char range[96];
        std::snprintf(range, sizeof range, "must be between %g and %g, not ", min, max);
        return {std::nullopt, range + shown(value)};
    }
    return read;
}

Reading<std::int64_t> whole(const Json& value, std::int64_t min, std::int64_t max) {
    const auto tooLarge = [&] { return Reading<std::int64_t>{std::nullopt, "is too large (at most " + std::to_string(max) + "): " + shown(value)}; };
    const auto tooSmall = [&] { return Reading<std::int64_t>{std::nullopt, "is too small (at least " + std::to_string(min) + "): " + shown(value)}; };
    if (!value.is_number()) return {std::nullopt, std::string("must be a whole number, not ") + value.type_name()};
    // Compared in the value's own type: converting first is where wrapping and overflow happen.
    if (value.is_number_unsigned()) {
        const std::uint64_t n = value.get<std::uint64_t>();
        if (max < 0 || n > std::uint64_t(max)) return tooLarge();
        if (min > 0 && n < std::uint64_t(min)) return tooSmall();
        return {std::int64_t(n), {}};
    }
    if (value.is_number_integer()) {
        const std::int64_t n = value.get<std::int64_t>();
        if (n > max) return tooLarge();
        if (n < min) return tooSmall();
        return {n, {}};
    }
    const double d = value.get<double>();
    if (!std::isfinite(d) || d != std::trunc(d)) return {std::nullopt, "must be a whole number, not " + shown(value)};
    // 2^63 is the first double beyond a 64-bit integer: only inside that range is the cast defined.
    if (d >= 9223372036854775808.0) return tooLarge();
    if (d < -9223372036854775808.0) return tooSmall();
    const std::int64_t n = std::int64_t(d);
    if (n > max) return tooLarge();
    if (n < min) return tooSmall();
    return {n, {}};
}

}  // namespace reelwright::JsonNumbers
