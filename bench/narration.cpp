// What a narration costs an export, measured side by side in one run: the same recording
// (1920 x 1080, a click every 5 s, default settings: 1920 wide at 60 fps) exported without a
// narration and with one (mono 48 kHz FLAC with its timing, as the recorder writes it, voice-
// like bursts over room noise), taking turns for --repeat rounds (default 3). Also: with noise
// reduction, and with a 2x piece whose narration is time-stretched. Figures are medians,
// ratios the median of each round's ratio, so a shared machine's slow spells cancel out.
//
//   bench_narration [--seconds N] [--repeat N] [--work DIR]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "compose/CursorArt.h"
#include "edit/Project.h"
#include "media/FlacFileWriter.h"
#include "model/RecordingSession.h"
#include "render/Renderer.h"
#include "Recordings.h"

extern "C" {
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using namespace reelwright;

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double timed(const std::function<void()>& f) {
    const auto a = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - a).count();
}

/// A narration over the whole recording: half-second "words" of mixed tones in room noise.
RecordedSoundTrack writeNarration(const fs::path& folder, double length, double origin) {
    const auto samples = std::int64_t((length + 0.5) * 48000);
    std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
    std::mt19937 random(3);
    std::uniform_real_distribution<double> noise(-0.02, 0.02);
    for (std::int64_t i = 0; i < samples; ++i) {
        const double t = double(i) / 48000;
        const bool word = std::fmod(t, 0.8) < 0.5;
        const double voice = word ? 0.3 * std::sin(2 * M_PI * 180 * t) + 0.15 * std::sin(2 * M_PI * 730 * t) : 0;
        pcm[std::size_t(i)] = std::int16_t(std::lround(32000 * (voice + noise(random))));
    }
    FlacFileWriter flac(folder / "microphone.flac", 48000, 1);
    flac.append(pcm);
    flac.finish();
    std::ofstream timing(folder / "microphone.timing");
    timing << "reelwright-sound-timing 1 rate 48000\n";
    timing.precision(12);
    for (std::int64_t s = 0; s < samples; s += 24000) timing << s << ' ' << origin - 0.25 + double(s) / 48000 << " 0\n";
    RecordedSoundTrack track;
    track.kind = RecordedSoundTrack::Kind::microphone;
    track.source = "bench";
    track.file = "microphone.flac";
    track.timing = "microphone.timing";
    track.origin = origin;
    return track;
}

}  // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    double length = 20;
    int repeat = 3;
    fs::path work = fs::temp_directory_path() / "reelwright-bench-narration";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) length = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat")) repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--work")) work = argv[i + 1];
    }
    const fs::path events = work / "events.json";
    if (!fs::exists(events)) bench::makeLongSource(work, length);
    const RecordingSession plain = RecordingSession::load(events);
    RecordingSession narrated = plain;
    narrated.soundTracks = {writeNarration(work, length, 1000)};

    Project none;
    none.settings = RenderSettings{};
    Project quieter = none;
    quieter.settings.reduceNoise = true;
    Project faster = none;
    faster.speeds = {{length / 4, length / 2, Speed::x2}};

    struct Run {
        const char* name;
        const RecordingSession* session;
        const Project* project;
        std::vector<double> seconds;
    };
    std::vector<Run> runs = {{"without narration", &plain, &none, {}},
                             {"with narration", &narrated, &none, {}},
                             {"with narration, noise reduced", &narrated, &quieter, {}},
                             {"without narration, a 2x piece", &plain, &faster, {}},
                             {"with narration, a 2x piece (stretched)", &narrated, &faster, {}}};
    const CursorArt cursor = CursorArt::fallback();
    std::vector<std::vector<double>> ratios(runs.size());
    for (int round = 0; round < repeat; ++round) {
        for (Run& run : runs) {
            const fs::path out = work / "out.mp4";
            run.seconds.push_back(timed([&] { Renderer(*run.session, *run.project, cursor).render(out, nullptr); }));
        }
        // Each against its own baseline of the same round.
        for (std::size_t r = 0; r < runs.size(); ++r) {
            const std::size_t base = r < 3 ? 0 : 3;
            ratios[r].push_back(runs[r].seconds.back() / runs[base].seconds.back());
        }
        std::fprintf(stderr, "round %d done\n", round + 1);
    }
    std::printf("export of %.0f s at 1920x1080, 60 fps; %d rounds (medians)\n", length, repeat);
    for (std::size_t r = 0; r < runs.size(); ++r)
        std::printf("  %-42s %7.2f s   ratio %.3f\n", runs[r].name, median(runs[r].seconds), median(ratios[r]));
    return 0;
}
