#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

/// Numbers read out of a parsed JSON document that came from outside. A file may hold 1e300
/// where a count belongs, -1 where an index does, a string, null or an array anywhere: the
/// JSON library's own conversions would wrap round, cast out of range (undefined behaviour)
/// or throw its own exceptions. These never do; they say what is wrong in words that follow
/// the value's name, so the caller puts its file's and member's names in front.
/// Stateless; any thread.
///
/// Example: `whole(json(-1), 0, 63)` gives no number and the problem
/// "is too small (at least 0): -1".
namespace reelwright::JsonNumbers {

/// A value read as a number: the number, or what is wrong with the value.
template <typename Number>
struct Reading {
    std::optional<Number> number;
    std::string problem;  ///< empty with a number, else e.g. "must be a number, not string"
};

/// A finite number (integers included).
Reading<double> finite(const nlohmann::json& value);

/// A finite number from `min` to `max`.
Reading<double> within(const nlohmann::json& value, double min, double max);

/// A whole number from `min` to `max`; a float with no fraction (3.0, 3e2) counts.
Reading<std::int64_t> whole(const nlohmann::json& value, std::int64_t min, std::int64_t max);

}  // namespace reelwright::JsonNumbers
