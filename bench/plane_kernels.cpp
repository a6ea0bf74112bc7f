// The integer plane loops in each form this machine runs, side by side against
// their portable form (the baseline): one source row resampled to 1728
// columns (the export's screen width), enlarged (camera zoomed in) and
// shrunk (a 2880-wide capture at zoom 1), then mixed vertically into a sum.
// The forms take turns round after round; each figure is the median.
//
// Usage: bench_plane_kernels [rounds]   (default 31)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "compose/PlaneKernels.h"

using namespace reelwright;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* nameOf(PlaneKernels::Form f) {
    switch (f) {
    case PlaneKernels::Form::portable: return "portable";
    case PlaneKernels::Form::avx2: return "avx2";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 31;
    constexpr int columns = 1728, rows = 1000;
    struct Case {
        const char* name;
        int sourceWidth;
        double step;
    };
    const Case cases[] = {{"enlarge x1.8", 1920, 0.5556}, {"shrink x0.6", 2880, 1.6667}};
    std::mt19937 rng(5);
    std::vector<std::uint8_t> source(std::size_t(2880) * rows);
    for (auto& b : source) b = std::uint8_t(rng());
    std::vector<std::int16_t> a(columns), b(columns);
    std::vector<std::uint16_t> sum(columns);

    std::printf("%d rounds of %d rows x %d columns, medians; x portable = time / the portable form's\n\n", rounds, rows,
                columns);
    std::printf("%-14s %-9s %9s %11s\n", "case", "form", "ns/row", "x portable");
    const PlaneKernels::Form best = PlaneKernels::bestForm();
    for (const Case& c : cases) {
        const PlaneKernels::ColumnTaps taps = PlaneKernels::columnTaps({0.3, c.step}, columns, c.sourceWidth);
        std::vector<std::vector<double>> times(std::size_t(best) + 1);
        for (int round = 0; round <= rounds; ++round) {
            for (int f = 0; f <= int(best); ++f) {
                PlaneKernels::setForm(PlaneKernels::Form(f));
                const auto t0 = std::chrono::steady_clock::now();
                for (int r = 0; r < rows; ++r) {
                    const std::uint8_t* row = source.data() + std::size_t(r) * std::size_t(c.sourceWidth);
                    PlaneKernels::horizontal(row, taps, (r & 1 ? b : a).data());
                    PlaneKernels::verticalAdd(a.data(), b.data(), 9000, columns, sum.data());
                }
                const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
                if (round) times[std::size_t(f)].push_back(ns / rows);  // round 0 warms up
            }
        }
        const double base = median(times[0]);
        for (int f = 0; f <= int(best); ++f) {
            const double m = median(times[std::size_t(f)]);
            std::printf("%-14s %-9s %9.0f %11.2f\n", c.name, nameOf(PlaneKernels::Form(f)), m, m / base);
        }
    }
    PlaneKernels::setForm(best);
    return 0;
}
