// Camera path construction cost for recordings of 10 s, 1 min and 10 min with 120 pointer
// samples a second and a click every 2 s. Reports the median time per path and per simulated
// second, and the growth from 1 min to 10 min (linear means about 10x; the bound is 12x).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <thread>
#include <vector>

#include "camera/CameraPath.h"

using namespace reelwright;

namespace {

RecordingSession syntheticRecording(double seconds) {
    RecordingSession session;
    session.videoURL = "/tmp/raw.mov";
    session.width = 2880;
    session.height = 1800;
    session.pixelsPerPoint = 2;
    const auto samples = static_cast<std::size_t>(seconds * 120);
    session.cursor.reserve(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) / 120;
        // Wandering pointer: slow drifts with bursts of travel, like real work.
        session.cursor.push_back({t, 1440 + 1200 * std::sin(t * 0.7) * std::cos(t * 0.13),
                                  900 + 700 * std::sin(t * 0.31 + 1)});
    }
    for (double t = 1; t < seconds; t += 2)
        session.clicks.push_back({t, 1440 + 1000 * std::sin(t), 900 + 600 * std::cos(t * 0.5)});
    return session;
}

double medianSeconds(const RecordingSession& session, double duration, int runs) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const CameraPath path(session, RenderSettings{}, duration);
        const auto end = std::chrono::steady_clock::now();
        if (path.stateCount() == 0) std::puts("impossible");
        times.push_back(std::chrono::duration<double>(end - start).count());
    }
    std::nth_element(times.begin(), times.begin() + runs / 2, times.end());
    return times[runs / 2];
}

}  // namespace

int main() {
    std::printf("camera path construction, %u hardware threads, 2880x1800, 120 samples/s, click every 2 s\n",
                std::thread::hardware_concurrency());
    std::printf("%10s %12s %16s %10s\n", "recording", "per path", "per sim. second", "vs 1 min");
    const struct {
        const char* name;
        double seconds;
        int runs;
    } sizes[] = {{"10 s", 10, 41}, {"1 min", 60, 21}, {"10 min", 600, 7}};
    double times[std::size(sizes)];
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        times[i] = medianSeconds(syntheticRecording(sizes[i].seconds), sizes[i].seconds, sizes[i].runs);
    const double oneMinute = times[1];
    for (std::size_t i = 0; i < std::size(sizes); ++i)
        std::printf("%10s %10.2f ms %13.1f us %9.2fx\n", sizes[i].name, times[i] * 1e3,
                    times[i] / sizes[i].seconds * 1e6, times[i] / oneMinute);
    const double growth = times[2] / oneMinute;
    std::printf("growth 1 min -> 10 min: %.2fx (linear is 10x, bound 12x): %s\n", growth,
                growth <= 12 ? "ok" : "TOO SLOW");
    return growth <= 12 ? 0 : 1;
}
