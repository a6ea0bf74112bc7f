// Fuzzes the command line's argument parsing. Main::main chooses a mode and runs it in one
// step (the modes end the process), so what can be fuzzed apart from running is the number
// parsing every mode's arguments go through: CLI::parseNumber. The input is an argument list
// (NUL-separated), each argument parsed as the time of --preview-frame or the duration of
// --record would be.

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/CLI.h"

namespace {

void check(std::string_view argument) {
    const std::optional<double> value = reelwright::CLI::parseNumber(argument);
    if (!value) return;
    if (!std::isfinite(*value)) std::abort();
    // Whatever it accepts is a number strtod (C locale, which reads a superset) reads whole
    // and to the same value: no unit, blank or trailing text slips through.
    const std::string text(argument);
    char* end = nullptr;
    const double expected = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || expected != *value) {
        std::fprintf(stderr, "parseNumber(\"%s\") = %.17g, strtod reads %.17g\n", text.c_str(), *value, expected);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = input.find('\0', start);
        check(input.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return 0;
}
