// The preview's sound through a real sound server: a PulseAudio server of the test's own with
// a null sink, whose monitor is recorded while the output plays, jumps and pauses; and the
// silent path without a server.
//
// Qt's PulseAudio connection is one per process, made on first use with the environment of
// that moment, and other app tests make audio outputs too. So each scenario runs in a fresh
// copy of this executable (a disabled test run on purpose, with the environment it needs); the
// test here starts it, relays its report and ends what it started.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/AudioOutput.h"
#include "preview/PreviewSound.h"
#include "sound/InputSounds.h"
#include "support/SoundServer.h"
#include "support/VirtualDisplay.h"

namespace reelwright {
namespace {

using namespace std::chrono;
using SteadyClock = steady_clock;

constexpr int rate = InputSounds::sampleRate;
constexpr const char* childFlag = "REELWRIGHT_AUDIO_TEST_CHILD";
constexpr const char* noOutputLine = "Reelwright: no audio output; the preview plays without sound";

// ---- the parent's side ----

/// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path()
                / ("Reelwright-audiotest-" + std::to_string(getpid()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

/// Sets environment variables for its lifetime (children started meanwhile inherit them).
class ScopedEnvironment {
public:
    using Variables = std::vector<std::pair<std::string, std::string>>;
    explicit ScopedEnvironment(const Variables& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, old] : saved_) {
            if (old) setenv(name.c_str(), old->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

/// Runs the disabled test `name` of this executable in a fresh process with the current
/// environment plus the child flag, up to `attempts` times until it passes; fails the calling
/// test with every child's report unless one passed. A real-time scenario can glitch when
/// the machine is very busy (a sound stream underruns, the recording drops samples), so a
/// failed attempt is repeated; a wrong output fails them all. Reports of failed attempts are
/// printed even when a later one passes, and every report with REELWRIGHT_AUDIO_TEST_VERBOSE.
void runChild(const std::string& name, int attempts = 1) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    ScopedEnvironment flag(ScopedEnvironment::Variables{{childFlag, "1"}});
    std::string reports;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::string report;
        const int status = testsupport::run({self, "--gtest_filter=AudioOutputChild.DISABLED_" + name,
                                             "--gtest_also_run_disabled_tests"},
                                            "", seconds(90), &report);
        const bool passed = status == 0 && report.find("[  PASSED  ] 1 test") != std::string::npos;
        if (std::getenv("REELWRIGHT_AUDIO_TEST_VERBOSE")) std::printf("%s", report.c_str());
        if (passed) {
            if (!reports.empty())
                std::printf("AudioOutputChild.%s passed on attempt %d; the failed attempts before it:\n%s",
                            name.c_str(), attempt, reports.c_str());
            return;
        }
        reports += "---- attempt " + std::to_string(attempt) + " (exit status " + std::to_string(status) + ") ----\n" + report;
    }
    ADD_FAILURE() << "AudioOutputChild." << name << " failed " << attempts << " time(s):\n" << reports;
}

TEST(AudioOutput, PlaysTheClicksAtTheirTimesOnAPulseAudioServer) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    // A private server whose null sink is mono float at 48 kHz, so that what the monitor
    // records is what the output played.
    testsupport::SoundServer server;
    runChild("PlaysOnTheServer", 3);
}

TEST(AudioOutput, ANewSoundIsHandedToTheSinkFromTheNextFollowOn) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    runChild("TakesANewSound", 3);
}

TEST(AudioOutput, WithoutADevicePlaysSilentlyAndSaysSoOnce) {
    TempDir dir;
    ScopedEnvironment environment(ScopedEnvironment::Variables{{"XDG_RUNTIME_DIR", dir.path().string()},
                                   {"PULSE_RUNTIME_PATH", (dir.path() / "pulse").string()},
                                   {"PULSE_SERVER", "unix:" + (dir.path() / "nobody-listens-here").string()}});
    runChild("NoDevice");
}

// ---- the children's side ----

void requireChild() {
    if (!std::getenv(childFlag)) GTEST_SKIP() << "run by AudioOutput.* in a process of its own";
}

QCoreApplication& app() {
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_app";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);  // lives until the process ends
    }
    return *QCoreApplication::instance();
}

/// The null sink's monitor as parec records it: mono float at 48 kHz, with the time each
/// piece arrived, so that a recorded sample can be put on this process's steady clock.
class MonitorRecording {
public:
    MonitorRecording()
        : parec_({"parec", "-d", "rw_test.monitor", "--format=float32le", "--rate=48000", "--channels=1",
                  "--latency-msec=5", "--raw"},
                 "", true) {
        reader_ = std::thread([this] { read(); });
    }
    ~MonitorRecording() { stop(); }

    void stop() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        parec_.terminate();
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return samples_.size();
    }
    const std::vector<float>& samples() const { return samples_; }  ///< after stop()

    /// The steady-clock time (seconds since `epoch`) at which sample i passed the monitor:
    /// samples come at the sample rate, and each piece arrives no earlier than its last
    /// sample passed, so the earliest arrival less its sample's time fixes the offset.
    double secondsOf(double index, SteadyClock::time_point epoch) const {
        double offset = HUGE_VAL;
        for (const auto& [at, end] : arrivals_)
            offset = std::min(offset, duration<double>(at - epoch).count() - double(end) / rate);
        return offset + index / rate;
    }
    /// How far the recording falls short of the time it took (pieces arriving late count
    /// only until the next one arrives on time), seconds; 0 for a whole recording.
    double lostSeconds() const {
        if (arrivals_.size() < 2) return 0;
        const auto epoch = arrivals_.front().first;
        double early = HUGE_VAL, late = HUGE_VAL;  // the lower envelope at the start and at the end
        const std::size_t n = arrivals_.size();
        for (std::size_t i = 0; i < n; ++i) {
            const double offset = duration<double>(arrivals_[i].first - epoch).count() - double(arrivals_[i].second) / rate;
            (i < n / 4 ? early : late) = std::min(i < n / 4 ? early : late, offset);
        }
        return late - early;
    }
    double indexOf(double seconds, SteadyClock::time_point epoch) const {
        return (seconds - secondsOf(0, epoch)) * rate;
    }

private:
    void read() {
        std::vector<char> pending;
        char buffer[16384];
        while (!stop_) {
            pollfd p{parec_.outputFd(), POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            const ssize_t n = ::read(parec_.outputFd(), buffer, sizeof buffer);
            if (n <= 0) break;
            const auto at = SteadyClock::now();
            pending.insert(pending.end(), buffer, buffer + n);
            const std::size_t whole = pending.size() / sizeof(float);
            std::lock_guard lock(mutex_);
            const std::size_t old = samples_.size();
            samples_.resize(old + whole);
            std::memcpy(samples_.data() + old, pending.data(), whole * sizeof(float));
            pending.erase(pending.begin(), pending.begin() + std::ptrdiff_t(whole * sizeof(float)));
            arrivals_.emplace_back(at, samples_.size());
        }
    }

    testsupport::ChildProcess parec_;
    std::thread reader_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<std::pair<SteadyClock::time_point, std::size_t>> arrivals_;
};

constexpr float audible = 1e-3f;

/// Sample indices where a sound begins: after at least 10 ms of silence and 0.1 s after the
/// previous one (a mouse click has its softer release click 75 ms in).
std::vector<std::size_t> onsets(const std::vector<float>& s) {
    std::vector<std::size_t> found;
    std::size_t quiet = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::fabs(s[i]) > audible) {
            if (quiet >= 480 && (found.empty() || i - found.back() > std::size_t(rate / 10))) found.push_back(i);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return found;
}

/// The first audible sample of a sound (its onset as `onsets` sees it).
std::size_t lead(std::span<const float> sound) {
    std::size_t k = 0;
    while (k < sound.size() && std::fabs(sound[k]) <= audible) ++k;
    return k;
}

struct HeardSample {
    double wall;  ///< seconds since the test's epoch
    std::optional<double> heard;
};

/// The wall time at which the heard-time samples of one stream reach `time`, by linear
/// interpolation; nothing when they never do.
std::optional<double> wallWhenHeard(const std::vector<HeardSample>& samples, double time) {
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const auto& a = samples[i - 1];
        const auto& b = samples[i];
        if (a.heard && b.heard && *a.heard <= time && *b.heard >= time && *b.heard > *a.heard)
            return a.wall + (time - *a.heard) / (*b.heard - *a.heard) * (b.wall - a.wall);
    }
    return std::nullopt;
}

TEST(AudioOutputChild, DISABLED_PlaysOnTheServer) {
    requireChild();
    app();

    // Sounds none of which overlaps another, none in the first tenth of a second of a stream
    // (where a fresh stream may be cut on the monitor when the null sink rewinds).
    RecordingSession session;
    session.width = 1280;
    session.height = 720;
    for (double t : {0.4, 1.12, 1.6, 2.3, 3.1, 3.45, 3.7}) session.clicks.push_back({t, 1, 1});
    session.keys = std::vector<KeyEvent>{{0.7, KeyKind::regular}, {1.3, KeyKind::space},
                                         {1.75, KeyKind::regular}, {3.25, KeyKind::enter}};
    const double length = 5.0;  // seconds
    auto sound = std::make_shared<PreviewSound>(session, length);

    struct TapBlock {
        std::int64_t first;
        std::vector<float> samples;
    };
    std::mutex tapMutex;
    std::vector<TapBlock> tapped;
    AudioOutput::Options options;
    options.tap = [&](std::int64_t first, std::span<const float> samples) {
        std::lock_guard lock(tapMutex);
        tapped.push_back({first, {samples.begin(), samples.end()}});
    };

    MonitorRecording monitor;
    for (auto end = SteadyClock::now() + seconds(10); monitor.size() < std::size_t(rate * 3 / 10);) {
        ASSERT_LT(SteadyClock::now(), end) << "parec records nothing from the test server's monitor";
        std::this_thread::sleep_for(milliseconds(10));
    }

    AudioOutput output(sound, options);
    ASSERT_TRUE(output.waitUntilApplied());
    const AudioOutput::Status status = output.status();
    ASSERT_TRUE(status.hasDevice) << "the test server's null sink is the default output";
    EXPECT_EQ(status.channels, 1) << "the null sink is mono float";
    EXPECT_TRUE(status.floatSamples);
    EXPECT_EQ(output.heardTime(), std::nullopt) << "nothing is heard before playing";

    const auto epoch = SteadyClock::now();
    const auto now = [&] { return duration<double>(SteadyClock::now() - epoch).count(); };
    const auto record = [&](std::vector<HeardSample>& into, double until) {
        while (now() < until) {
            into.push_back({now(), output.heardTime()});
            std::this_thread::sleep_for(milliseconds(2));
        }
    };

    // Play from 1.0 s for one second; jump to 3.0 s and switch the keys off; pause at 3.6 s.
    std::vector<HeardSample> first, second, paused;
    const double playAt = now();
    output.follow(1.0, true);
    record(first, playAt + 1.0);
    const double jumpAt = now();
    output.follow(3.0, true);
    const std::optional<double> justAfterJump = output.heardTime();
    second.push_back({now(), justAfterJump});
    EXPECT_TRUE(!justAfterJump || *justAfterJump >= 3.0) << "heard the old position after the jump: " << *justAfterJump;
    output.waitUntilApplied();
    output.setVolumes(1, 0);
    record(second, jumpAt + 0.6);
    const double pauseAt = now();
    output.follow(3.6, false);
    EXPECT_EQ(output.heardTime(), std::nullopt) << "nothing is heard once paused";
    record(paused, pauseAt + 0.4);
    EXPECT_TRUE(output.waitUntilApplied());
    EXPECT_GT(output.status().bufferSeconds, 0.0);
    EXPECT_LE(output.status().bufferSeconds, 0.05 + 1e-9) << "the sink's buffer is at most 50 ms";
    monitor.stop();
    const std::vector<float>& captured = monitor.samples();
    ASSERT_GT(captured.size(), std::size_t(rate * 2));
    // Timing on the recording needs all of it: parec drops samples when it falls behind.
    const double lost = monitor.lostSeconds();
    ASSERT_LT(std::fabs(lost), 0.005) << "the monitor recording lost " << lost * 1e3
                                      << " ms of samples: the machine is too busy for timing";

    // The heard time: nothing or the stream's times, never decreasing, at the wall clock's pace.
    for (const auto* stream : {&first, &second}) {
        const double from = stream == &first ? 1.0 : 3.0;
        std::optional<double> previous;
        std::vector<HeardSample> answered;
        for (const HeardSample& h : *stream) {
            if (!h.heard) {
                EXPECT_FALSE(previous) << "the heard time went away while playing, at " << h.wall;
                continue;
            }
            EXPECT_GE(*h.heard, from - 1e-9);
            EXPECT_LE(*h.heard, from + 1.05);
            if (previous) {
                EXPECT_GE(*h.heard, *previous) << "the heard time went back at " << h.wall;
            }
            previous = h.heard;
            answered.push_back(h);
        }
        ASSERT_GT(answered.size(), 50u) << "the heard time answered while playing from " << from;
        EXPECT_LT(answered.front().wall - stream->front().wall, 0.1) << "the sound began within 0.1 s";
        std::printf("from %.1f s: heard time first answered %.1f ms after the follow call\n", from,
                    1e3 * (answered.front().wall - stream->front().wall));
        const double pace = (*answered.back().heard - *answered.front().heard) / (answered.back().wall - answered.front().wall);
        EXPECT_NEAR(pace, 1.0, 0.05) << "heard time per second of playing, from " << from;
    }
    for (const HeardSample& h : paused) EXPECT_EQ(h.heard, std::nullopt) << "paused, at " << h.wall;

    // The clicks and keys in the recording: where each sound begins, on the steady clock,
    // against where it should, relative to the play and the jump (±30 ms), and against the
    // output's own heard time (±30 ms).
    struct Expected {
        double time;  ///< on the recording
        std::span<const float> sound;
        double start;  ///< the steady-clock time its stream began (the follow call)
        double from;   ///< the stream's first recording time
        const std::vector<HeardSample>* heard;
    };
    const std::vector<Expected> expected = {
        {1.12, InputSounds::mouseClick(), playAt, 1.0, &first},
        {1.3, InputSounds::spaceKey(), playAt, 1.0, &first},
        {1.6, InputSounds::mouseClick(), playAt, 1.0, &first},
        {1.75, InputSounds::keyHits(session)[2].sound, playAt, 1.0, &first},
        {3.1, InputSounds::mouseClick(), jumpAt, 3.0, &second},
        {3.45, InputSounds::mouseClick(), jumpAt, 3.0, &second},
    };  // not 0.4 and 0.7 (before the play), 2.3 (jumped over), 3.25 (keys off), 3.7 (paused)
    const std::vector<std::size_t> found = onsets(captured);
    std::ostringstream list;
    for (std::size_t i : found) list << " " << monitor.secondsOf(double(i), epoch) - playAt;
    ASSERT_EQ(found.size(), expected.size()) << "sounds recorded at (s after the play):" << list.str();
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Expected& e = expected[k];
        SCOPED_TRACE("the sound at " + std::to_string(e.time) + " s");
        const double recordedAt = monitor.secondsOf(double(found[k] - lead(e.sound)), epoch);
        EXPECT_NEAR(recordedAt - e.start, e.time - e.from, 0.030) << "relative to the start of its stream";
        const auto heardAt = wallWhenHeard(*e.heard, e.time);
        ASSERT_TRUE(heardAt) << "the heard time never reached it";
        EXPECT_NEAR(recordedAt, *heardAt, 0.030) << "against the output's heard time";
        std::printf("the sound at %.2f s: recorded %+.1f ms from its time after the follow call, %+.1f ms from the heard time\n",
                    e.time, 1e3 * (recordedAt - e.start - (e.time - e.from)), 1e3 * (recordedAt - *heardAt));
    }

    // Sample for sample: each stream as recorded is the preview's mix from round(time × 48000),
    // and what was handed to the sink is exactly that.
    // `silentSince`: from then until the stream's first sound, nothing is heard (not the old
    // stream after a jump, nor anything before the stream's start on the recording).
    const auto compare = [&](std::size_t onsetIndex, const Expected& e, float click, float key,
                             double silentSince, double until, const char* what) {
        SCOPED_TRACE(what);
        const auto hitStart = std::int64_t(e.time * rate);
        const auto streamStart = std::llround(e.from * rate);
        const auto recordedStart = std::int64_t(onsetIndex - lead(e.sound)) - (hitStart - streamStart);
        const auto end = std::int64_t(monitor.indexOf(until, epoch)) - rate / 20;  // 50 ms before it ended
        ASSERT_GT(end - recordedStart, rate / 2);
        PreviewSound reference(session, length);
        reference.setVolumes(click, key);
        std::vector<float> mixed(std::size_t(end - recordedStart));
        reference.mix(streamStart, mixed);
        std::size_t mismatches = 0;
        for (std::size_t i = std::size_t(rate / 50); i < mixed.size(); ++i)  // from 20 ms in
            mismatches += std::fabs(captured[std::size_t(recordedStart) + i] - mixed[i]) > 1e-4f;
        EXPECT_EQ(mismatches, 0u);
        for (auto i = std::size_t(monitor.indexOf(silentSince, epoch)); i < onsetIndex; ++i)
            if (std::fabs(captured[i]) > audible) {
                ADD_FAILURE() << "sound before the stream's first one, at "
                              << monitor.secondsOf(double(i), epoch) - silentSince << " s after " << silentSince;
                break;
            }
    };
    compare(found[0], expected[0], 1, 1, playAt - 0.25, jumpAt, "from 1.0 s");
    compare(found[4], expected[4], 1, 0, jumpAt + 0.08, pauseAt, "from 3.0 s, keys off");
    const auto silentFrom = std::size_t(monitor.indexOf(pauseAt + 0.1, epoch));
    for (std::size_t i = silentFrom; i < captured.size(); ++i)
        if (std::fabs(captured[i]) > audible) {
            ADD_FAILURE() << "sound 0.1 s after the pause, at " << monitor.secondsOf(double(i), epoch) - pauseAt << " s";
            break;
        }

    std::lock_guard lock(tapMutex);
    ASSERT_FALSE(tapped.empty());
    EXPECT_EQ(tapped.front().first, 48000) << "played from sample round(1.0 × 48000)";
    std::size_t streams = 1, wrong = 0;
    PreviewSound all(session, length), clicksOnly(session, length);
    clicksOnly.setVolumes(1, 0);
    for (std::size_t b = 0; b < tapped.size(); ++b) {
        const TapBlock& block = tapped[b];
        if (b > 0 && block.first != tapped[b - 1].first + std::int64_t(tapped[b - 1].samples.size())) {
            ++streams;
            EXPECT_EQ(block.first, 3 * 48000) << "the jump starts a stream at sample round(3.0 × 48000)";
        }
        std::vector<float> expect(block.samples.size());
        (streams == 1 ? all : clicksOnly).mix(block.first, expect);  // no key sounds near 3.0 s
        wrong += expect != block.samples;
    }
    EXPECT_EQ(streams, 2u);
    EXPECT_EQ(wrong, 0u) << "blocks handed to the sink that aren't the preview's mix";
}

TEST(AudioOutputChild, DISABLED_TakesANewSound) {
    requireChild();
    app();
    // Two sounds whose clicks lie apart: every block handed over is one sound's mix or the other's.
    RecordingSession before, after;
    before.clicks = {{0.55, 1, 1}, {0.8, 1, 1}};
    after.clicks = {{0.6, 1, 1}, {0.9, 1, 1}};
    const double length = 2.0;
    struct TapBlock {
        std::int64_t first;
        std::vector<float> samples;
    };
    std::mutex tapMutex;
    std::vector<TapBlock> tapped;
    AudioOutput::Options options;
    options.tap = [&](std::int64_t first, std::span<const float> samples) {
        std::lock_guard lock(tapMutex);
        tapped.push_back({first, {samples.begin(), samples.end()}});
    };
    AudioOutput output(std::make_shared<PreviewSound>(before, length), options);
    ASSERT_TRUE(output.waitUntilApplied());
    ASSERT_TRUE(output.status().hasDevice) << "the test server's null sink is the default output";
    const auto handedOver = [&](double seconds) {
        for (auto end = SteadyClock::now() + std::chrono::seconds(20); SteadyClock::now() < end;) {
            {
                std::lock_guard lock(tapMutex);
                std::size_t frames = 0;
                for (const TapBlock& b : tapped) frames += b.samples.size();
                if (double(frames) >= seconds * rate) return true;
            }
            std::this_thread::sleep_for(milliseconds(5));
        }
        return false;
    };
    const auto mixOf = [&](const RecordingSession& session, const TapBlock& block) {
        std::vector<float> expect(block.samples.size());
        PreviewSound(session, length).mix(block.first, expect);
        return expect;
    };

    output.follow(0.5, true);
    ASSERT_TRUE(handedOver(0.5));
    // Taken at the next follow, not in the middle of the stream playing.
    auto next = std::make_shared<PreviewSound>(after, length);
    output.setSound(next);
    EXPECT_EQ(output.sound(), next);
    std::size_t old;
    {
        std::lock_guard lock(tapMutex);
        old = tapped.size();
    }
    output.follow(0.5, true);
    ASSERT_TRUE(output.waitUntilApplied());
    {
        std::lock_guard lock(tapMutex);
        tapped.erase(tapped.begin(), tapped.begin() + std::ptrdiff_t(std::min(old, tapped.size())));
    }
    ASSERT_TRUE(handedOver(0.5));
    output.follow(1.0, false);
    ASSERT_TRUE(output.waitUntilApplied());
    std::lock_guard lock(tapMutex);
    // The blocks of the stream begun by the follow: from sample round(0.5 × 48000) on, the new sound's.
    const auto start = std::find_if(tapped.begin(), tapped.end(), [](const TapBlock& b) { return b.first == 24000; });
    ASSERT_NE(start, tapped.end());
    std::size_t wrong = 0, blocks = 0;
    for (auto b = start; b != tapped.end(); ++b, ++blocks) wrong += b->samples != mixOf(after, *b);
    EXPECT_GT(blocks, 0u);
    EXPECT_EQ(wrong, 0u) << "blocks of the new stream that aren't the new sound's mix";
}

TEST(AudioOutputChild, DISABLED_NoDevice) {
    requireChild();
    // Standard error into a file, to count the log line (Qt's own warnings go there too).
    const std::filesystem::path log = std::filesystem::temp_directory_path()
                                      / ("Reelwright-audiotest-stderr-" + std::to_string(getpid()));
    std::fflush(stderr);
    const int savedStderr = dup(2);
    const int file = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(file, 0);
    dup2(file, 2);
    close(file);
    {
        app();
        RecordingSession session;
        session.clicks = {{0.2, 1, 1}, {0.5, 1, 1}, {1.1, 1, 1}};
        AudioOutput output(std::make_shared<PreviewSound>(session, 2.0));
        EXPECT_TRUE(output.waitUntilApplied());
        EXPECT_FALSE(output.status().hasDevice);
        EXPECT_EQ(output.heardTime(), std::nullopt);
        output.follow(0.1, true);
        EXPECT_TRUE(output.waitUntilApplied());
        for (int i = 0; i < 30; ++i) {
            EXPECT_EQ(output.heardTime(), std::nullopt);
            std::this_thread::sleep_for(milliseconds(10));
        }
        output.follow(1.0, true);  // a jump
        output.follow(1.2, false);
        output.follow(0.0, true);  // and playing again: each play looks for a device again
        EXPECT_TRUE(output.waitUntilApplied());
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(output.heardTime(), std::nullopt);
        EXPECT_FALSE(output.status().hasDevice);

        // Another recording opened: its output is silent too, and the log has said so already.
        AudioOutput another(std::make_shared<PreviewSound>(session, 2.0));
        another.follow(0.0, true);
        EXPECT_TRUE(another.waitUntilApplied());
        EXPECT_EQ(another.heardTime(), std::nullopt);
    }
    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);

    std::ifstream in(log);
    std::string line, all;
    int count = 0;
    while (std::getline(in, line)) {
        all += line + "\n";
        count += line == noOutputLine;
    }
    std::filesystem::remove(log);
    EXPECT_EQ(count, 1) << "once per process; standard error was:\n" << all;
}

}  // namespace
}  // namespace reelwright
