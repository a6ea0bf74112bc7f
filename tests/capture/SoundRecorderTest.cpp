#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CaptureFixture.h"
#include "capture/HostClock.h"
#include "capture/SoundError.h"
#include "capture/SoundRecorder.h"
#include "capture/SoundSources.h"
#include "support/SoundServer.h"
#include "support/VirtualDisplay.h"

namespace reelwright {
namespace {

using namespace std::chrono_literals;
constexpr int rate = 48000;
constexpr const char* childFolder = "REELWRIGHT_SOUND_CHILD_FOLDER";

/// The file's samples as FFmpeg decodes them (mixed to mono), or nothing when it can't.
std::vector<std::int16_t> decoded(const std::filesystem::path& file, std::string* complaints = nullptr) {
    const std::string errors = file.string() + ".errors";
    FILE* pipe = popen(("ffmpeg -v error -i '" + file.string() + "' -f s16le -ac 1 - 2>'" + errors + "'").c_str(), "r");
    std::vector<std::int16_t> samples;
    std::int16_t buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, sizeof buffer[0], 4096, pipe)) > 0;) samples.insert(samples.end(), buffer, buffer + n);
    pclose(pipe);
    if (complaints) {
        std::ifstream in(errors);
        complaints->assign(std::istreambuf_iterator<char>(in), {});
    }
    return samples;
}

/// What ffprobe says of the file's sound stream: "codec,rate,channels", e.g. "flac,48000,1".
std::string probed(const std::filesystem::path& file) {
    FILE* pipe = popen(("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name,sample_rate,channels "
                        "-of csv=p=0 '" + file.string() + "'").c_str(), "r");
    std::string out;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    pclose(pipe);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

/// The first sample from `from` on whose magnitude passes half of full scale; -1 if none.
std::int64_t loudFrom(const std::vector<std::int16_t>& samples, std::int64_t from) {
    for (auto i = std::size_t(std::max<std::int64_t>(from, 0)); i < samples.size(); ++i)
        if (std::abs(samples[i]) > 16000) return std::int64_t(i);
    return -1;
}

SoundSource desktop() {
    const auto listing = SoundSources::list();
    if (!listing.desktop) throw std::runtime_error("no desktop sound listed");
    return *listing.desktop;
}

/// One take of the desktop's sound with clicks played into it at known host times.
struct ClickTake {
    SoundRecorder::Track track;
    std::vector<double> heard;           ///< host time each click was played
    std::vector<double> recorded;        ///< host time the track puts each click at; NaN when missing
    std::vector<std::int16_t> samples;   ///< the track as FFmpeg decodes it
    std::string complaints;              ///< what FFmpeg said while decoding
    double stopped = 0;                  ///< host time of the stop

    double worstError() const {
        double worst = 0;
        for (std::size_t k = 0; k < heard.size(); ++k)
            worst = std::max(worst, std::isnan(recorded[k]) ? HUGE_VAL : std::abs(recorded[k] - heard[k]));
        return worst;
    }
};

ClickTake recordClicks(const std::filesystem::path& folder) {
    ClickTake take;
    SoundRecorder recorder(desktop(), folder, "desktop");
    if (!capturetest::eventually([&] { return recorder.samples() > 0; })) throw std::runtime_error("nothing recorded");
    take.heard = testsupport::playClicks("rw_test", {0.3, 1.1, 1.9, 2.7}, 3.2);
    take.stopped = HostClock::now();
    take.track = recorder.stop();
    take.samples = decoded(take.track.audioFile, &take.complaints);
    std::int64_t from = 0;
    for (std::size_t k = 0; k < take.heard.size(); ++k) {
        const std::int64_t at = loudFrom(take.samples, from);
        take.recorded.push_back(at < 0 ? NAN : take.track.timing.hostTimeOf(double(at)));
        if (at >= 0) from = at + rate / 10;
        std::printf("click %zu: played at %.4f s, recorded at %.4f s: %+.1f ms\n", k, take.heard[k], take.recorded[k],
                    (take.recorded[k] - take.heard[k]) * 1e3);
    }
    return take;
}

// Clicks played at known host times appear in the track at those times, and the track is
// as long as the time it recorded. A very busy machine can delay the player between writing
// a click and reading the clock, so a take whose clicks are off is taken again (three at
// most); a wrong stamp fails them all.
TEST(SoundRecorder, RecordsTheDesktopsClicksAtTheirHostClockTimes) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    capturetest::TempFolder folder;
    std::optional<ClickTake> take;
    for (int attempt = 1; attempt <= 3 && (!take || take->worstError() > 0.015); ++attempt) take = recordClicks(folder.path());
    const SoundRecorder::Track& track = take->track;

    EXPECT_EQ(track.end, SoundRecorder::End::stopped);
    EXPECT_EQ(track.reason, "");
    EXPECT_EQ(track.audioFile, folder.path() / "desktop.flac");
    EXPECT_EQ(track.channels, 1);
    EXPECT_EQ(probed(track.audioFile), "flac,48000,1");
    EXPECT_EQ(take->complaints, "");
    ASSERT_EQ(std::int64_t(take->samples.size()), track.samples);
    // Its last sample was captured a latency before the stop.
    EXPECT_NEAR(track.timing.hostTimeOf(double(track.samples)), take->stopped, 0.1);
    EXPECT_EQ(SoundTiming::read(track.timingFile).marks().size(), track.timing.marks().size());
    EXPECT_GE(track.timing.marks().size(), 5u);
    // The null sink runs on the host's clock: no drift beyond what a late mark can fake.
    EXPECT_NEAR(track.timing.rateRatio(), 1, 0.01);
    for (std::size_t k = 0; k < take->heard.size(); ++k)
        EXPECT_NEAR(take->recorded[k], take->heard[k], 0.015) << "click " << k;
}

/// A private PipeWire sound server answering the PulseAudio protocol, as Debian 12 desktops
/// that run PipeWire have it: a session bus, pipewire, its session manager (without which no
/// stream is linked) and pipewire-pulse, with a null sink "rw_test" as the default output.
/// The environment points this process and its children at it while it lives.
class PipeWireSound {
public:
    static bool installed() {
        for (const char* program : {"dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl"})
            if (testsupport::run({"sh", "-c", std::string("command -v ") + program}, "", std::chrono::seconds(5)) != 0)
                return false;
        return true;
    }

    PipeWireSound() {
        std::string pattern = "/tmp/rw-pipewire-XXXXXX";
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        folder_ = pattern;
        set("XDG_RUNTIME_DIR", folder_.string());
        set("PIPEWIRE_RUNTIME_DIR", folder_.string());
        set("HOME", folder_.string());
        set("XDG_CONFIG_HOME", (folder_ / "config").string());
        set("XDG_STATE_HOME", (folder_ / "state").string());
        set("PULSE_SERVER", "unix:" + (folder_ / "pulse" / "native").string());
        auto& bus = processes_.emplace_back(std::make_unique<testsupport::ChildProcess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address"}, std::string(), true));
        set("DBUS_SESSION_BUS_ADDRESS", firstLine(bus->outputFd()));
        for (const char* program : {"pipewire", "wireplumber", "pipewire-pulse"})
            processes_.push_back(std::make_unique<testsupport::ChildProcess>(std::vector<std::string>{program}));
        if (!capturetest::eventually([] { return testsupport::run({"pactl", "info"}, "", std::chrono::seconds(5)) == 0; },
                                     std::chrono::seconds(20)))
            throw std::runtime_error("pipewire-pulse did not answer");
        testsupport::run({"pactl", "load-module", "module-null-sink", "sink_name=rw_test", "rate=48000",
                          "channels=1"}, "", std::chrono::seconds(10));
        // The sink's node comes up a moment after the module loads: until then it can't be the default.
        const bool ready = capturetest::eventually([] {
            testsupport::run({"pactl", "set-default-sink", "rw_test"}, "", std::chrono::seconds(10));
            try {
                const auto listing = SoundSources::list();
                return listing.desktop && listing.desktop->name == "rw_test.monitor";
            } catch (const SoundError&) {
                return false;
            }
        }, std::chrono::seconds(20));
        if (!ready) throw std::runtime_error("pipewire-pulse did not make the null sink the default output");
    }
    ~PipeWireSound() {
        while (!processes_.empty()) processes_.pop_back();  // the last started ends first
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    PipeWireSound(const PipeWireSound&) = delete;
    PipeWireSound& operator=(const PipeWireSound&) = delete;

private:
    void set(const std::string& name, const std::string& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    static std::string firstLine(int fd) {
        std::string line;
        for (char c = 0; line.find('\n') == std::string::npos;) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 10000) <= 0 || read(fd, &c, 1) != 1) throw std::runtime_error("dbus-daemon did not start");
            line += c;
        }
        line.pop_back();
        return line;
    }

    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::vector<std::unique_ptr<testsupport::ChildProcess>> processes_;
};

// The same recorder on PipeWire (through pipewire-pulse): a complete track whose clicks lie
// as far apart on the host clock as they were played (0.8 s of samples), and near the
// player's own reckoning of when each reached the sink. That reckoning, from the player's
// latency as pipewire-pulse reports it, wanders by up to a percent over a few seconds (the
// clicks come 0.807 s apart by it), so it is no reference to a few milliseconds here: the
// spacing is.
TEST(SoundRecorder, RecordsTheDesktopsClicksOnPipeWire) {
    if (!PipeWireSound::installed()) GTEST_SKIP() << "pipewire-pulse is not installed (scripts/setup.sh installs it)";
    PipeWireSound server;
    ASSERT_EQ(desktop().name, "rw_test.monitor");
    capturetest::TempFolder folder;
    const ClickTake take = recordClicks(folder.path());
    EXPECT_EQ(take.track.end, SoundRecorder::End::stopped) << take.track.reason;
    EXPECT_EQ(probed(take.track.audioFile), "flac,48000,1");
    EXPECT_EQ(take.complaints, "");
    EXPECT_GE(take.track.timing.marks().size(), 5u);
    EXPECT_NEAR(take.track.timing.rateRatio(), 1, 0.01);
    for (std::size_t k = 0; k < take.heard.size(); ++k) {
        EXPECT_NEAR(take.recorded[k], take.heard[k], 0.040) << "click " << k;
        if (k > 0) {
            EXPECT_NEAR(take.recorded[k] - take.recorded[k - 1], 0.8, 0.002) << "click " << k;
        }
    }
}

// A desktop that plays nothing still gives a whole track, all silence, to the stop: the test's
// null sink hands its monitor's sound over in blocks of up to two seconds, and what it still
// holds back at the stop is filled in by the clock. (Its first block was rendered up to its
// latency ahead of being heard, so the track may begin that much after the recorder did.)
TEST(SoundRecorder, RecordsAQuietDesktopAsAWholeTrackOfSilence) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    capturetest::TempFolder folder;
    SoundRecorder recorder(desktop(), folder.path(), "desktop");
    const double started = HostClock::now();
    capturetest::pause(3.0);
    const SoundRecorder::Track track = recorder.stop();
    const double stopped = HostClock::now();
    const std::vector<std::int16_t> samples = decoded(track.audioFile);
    EXPECT_EQ(track.end, SoundRecorder::End::stopped);
    ASSERT_EQ(std::int64_t(samples.size()), track.samples);
    EXPECT_NEAR(track.timing.hostTimeOf(double(track.samples)), stopped, 0.1);
    EXPECT_LT(track.timing.startTime(), started + 2.5);
    EXPECT_GT(double(samples.size()) / rate, 0.5);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](std::int16_t v) { return v == 0; }));
}

// The source unplugged (its module unloaded) or the whole server gone: the track ends,
// complete and readable, saying why.
TEST(SoundRecorder, EndsTheTrackWithAReasonWhenItsSourceOrServerGoesAway) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    struct Case {
        const char* what;
        SoundRecorder::End end;
        const char* reason;
    };
    for (const Case& c : {Case{"unplugged", SoundRecorder::End::sourceGone, "The sound source \u201cHeadphones\u201d is gone."},
                          Case{"server gone", SoundRecorder::End::serverGone, "The sound server went away."}}) {
        testsupport::SoundServer server;
        capturetest::TempFolder folder;
        const std::string module = server.load("module-null-sink", "sink_name=rw_gone rate=48000 channels=2");
        SoundRecorder recorder({"rw_gone.monitor", "Headphones", 2, true}, folder.path(), "desktop");
        ASSERT_TRUE(capturetest::eventually([&] { return recorder.samples() > rate / 2; })) << c.what;
        EXPECT_FALSE(recorder.ended()) << c.what;
        if (c.end == SoundRecorder::End::sourceGone) server.unload(module);
        else server.stop();
        ASSERT_TRUE(capturetest::eventually([&] { return recorder.ended().has_value(); })) << c.what;
        const SoundRecorder::Track track = recorder.stop();

        EXPECT_EQ(track.end, c.end) << c.what;
        EXPECT_EQ(track.reason, c.reason) << c.what;
        EXPECT_EQ(track.channels, 2);
        std::string complaints;
        EXPECT_EQ(std::int64_t(decoded(track.audioFile, &complaints).size()), track.samples) << c.what << ": a complete file";
        EXPECT_EQ(complaints, "") << c.what;
        EXPECT_EQ(probed(track.audioFile), "flac,48000,2") << c.what;
    }
}

TEST(SoundRecorder, RefusesASourceTheServerDoesNotHave) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    capturetest::TempFolder folder;
    try {
        SoundRecorder recorder({"rw_nowhere", "Nowhere", 1, false}, folder.path(), "narration");
        FAIL() << "recorded a source that is not there";
    } catch (const SoundError& error) {
        EXPECT_EQ(error.kind(), SoundError::Kind::noSuchSource);
        EXPECT_EQ(std::string(error.what()), "The sound source \u201crw_nowhere\u201d is not there.");
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path())) << "a track that never started leaves no files";
}

// A recorder killed outright (the machine froze, the app crashed) leaves files that read
// back up to a moment shortly before it died.
TEST(SoundRecorder, WhatItWroteReadsBackAfterItIsKilled) {
    if (!testsupport::SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    testsupport::SoundServer server;
    capturetest::TempFolder folder;
    setenv(childFolder, folder.path().c_str(), 1);
    testsupport::ChildProcess child({std::filesystem::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=SoundRecorderChild.DISABLED_RecordsUntilKilled",
                                     "--gtest_also_run_disabled_tests"});
    unsetenv(childFolder);
    const auto timingFile = folder.path() / "desktop.timing";
    const auto recorded = [&] {
        try {
            const auto marks = SoundTiming::read(timingFile).marks();
            return marks.empty() ? 0.0 : double(marks.back().sample) / rate;
        } catch (const SoundError&) {
            return 0.0;
        }
    };
    ASSERT_TRUE(capturetest::eventually([&] { return recorded() >= 3; }, 20s)) << "the child did not record";
    const double killed = HostClock::now();
    kill(child.pid(), SIGKILL);
    child.wait(5s);

    const SoundTiming timing = SoundTiming::read(timingFile);
    const std::vector<std::int16_t> samples = decoded(folder.path() / "desktop.flac");
    ASSERT_GT(samples.size(), 0u) << "nothing decodes";
    EXPECT_EQ(probed(folder.path() / "desktop.flac"), "flac,48000,1");
    const double lost = killed - timing.hostTimeOf(double(samples.size()));
    std::printf("killed after %.2f s of sound; lost the last %.0f ms\n", double(samples.size()) / rate, lost * 1e3);
    EXPECT_LT(lost, 0.5);
    EXPECT_GT(lost, -0.05) << "samples from after the kill";
}

TEST(SoundRecorderChild, DISABLED_RecordsUntilKilled) {
    const char* folder = std::getenv(childFolder);
    if (!folder) GTEST_SKIP() << "run by SoundRecorder.WhatItWroteReadsBackAfterItIsKilled";
    SoundRecorder recorder(desktop(), folder, "desktop");
    std::this_thread::sleep_for(60s);  // until the parent kills it
}

}  // namespace
}  // namespace reelwright
