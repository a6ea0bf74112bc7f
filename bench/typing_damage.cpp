// The capture-time cost of telling where typing landed from the display server's damage.
//
// The recorder already fetches the damage rectangles before each grab (to know whether the
// frame changed); what following typing adds is keeping them (`ScreenDamage::add`, on the
// capture thread) and, once at stop, reducing them to one spot per press
// (`DamageTyping::spots`). Both are measured on a 10-minute 1080p recording's worth of damage
// at 60 reports a second, the screen changing in every one: typing at 5 presses a second
// (a glyph and its caret), a clock ticking each second, and every tenth report a flood of
// 40 rectangles (a terminal scrolling). The baseline, run side by side, is copying the same
// rectangles into a plain list, the least any keeping of them costs. Reported: CPU time per
// second of recording, as a share of one core, against the target of 2 %.
//
// Usage: bench_typing_damage [minutes]   (default 10)
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <sys/utsname.h>
#include <thread>
#include <vector>

#include "typing/DamageTyping.h"

using namespace reelwright;

namespace {

double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Recording {
    std::vector<std::vector<PixelBox>> reports;  ///< one per 1/60 s
    std::vector<KeyEvent> keys;
};

Recording make(double seconds) {
    Recording r;
    const int count = int(seconds * 60);
    r.reports.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        std::vector<PixelBox>& boxes = r.reports[std::size_t(i)];
        const double t = i / 60.0;
        const int press = int(t * 5);
        if (i % 12 == 1) {  // the echo of a press, a frame after it
            const int column = press % 200, line = (press / 200) % 60;
            boxes.push_back({40 + 7 * column, 40 + 16 * line, 7, 14});
            boxes.push_back({47 + 7 * column, 40 + 16 * line, 2, 14});
        }
        if (i % 60 == 0) boxes.push_back({1800, 4, 80, 14});
        if (i % 10 == 5)
            for (int k = 0; k < 40; ++k) boxes.push_back({0, 200 + 16 * k, 1400, 16});
        if (boxes.empty()) boxes.push_back({900, 500, 16, 16});  // something else redrawn
    }
    for (int p = 0; p < int(seconds * 5); ++p) r.keys.push_back({p / 5.0 + 0.001, KeyKind::regular});
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 10;
    const double seconds = minutes * 60;
    const Recording r = make(seconds);
    utsname machine{};
    uname(&machine);
    std::printf("machine: %s %s, %u hardware threads; input: %.0f min of 1920x1080 damage, %zu reports, %zu presses\n",
                machine.sysname, machine.machine, std::thread::hardware_concurrency(), minutes, r.reports.size(),
                r.keys.size());

    // Baseline: the rectangles copied into a plain list, nothing else.
    double t0 = threadCpu();
    std::vector<std::vector<PixelBox>> copied;
    copied.reserve(r.reports.size());
    for (const auto& boxes : r.reports) copied.push_back(boxes);
    const double baseline = threadCpu() - t0;

    t0 = threadCpu();
    ScreenDamage damage;
    for (std::size_t i = 0; i < r.reports.size(); ++i) damage.add(double(i) / 60.0, r.reports[i], 1920, 1080);
    const double keeping = threadCpu() - t0;

    t0 = threadCpu();
    const std::vector<TypingSpot> spots = DamageTyping::spots(damage, r.keys, 0, 1920, 1080, 1);
    const double reducing = threadCpu() - t0;
    std::size_t landed = 0;
    for (const TypingSpot& s : spots) landed += s.landing.has_value();

    const double share = (keeping + reducing) / seconds * 100;
    std::printf("baseline (copying the rectangles): %.3f ms CPU\n", baseline * 1e3);
    std::printf("keeping (ScreenDamage::add):       %.3f ms CPU (%.2fx the baseline)\n", keeping * 1e3,
                keeping / baseline);
    std::printf("reducing at stop (DamageTyping):   %.3f ms CPU, %zu of %zu presses landed\n", reducing * 1e3, landed,
                spots.size());
    std::printf("damage path: %.4f %% of a core per second of recording (target <= 2 %%)\n", share);
    return share <= 2 ? 0 : 1;
}
