#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "capture/CaptureFixture.h"
#include "capture/HostClock.h"
#include "media/AudioFileReader.h"
#include "media/MovieReader.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingSources.h"
#include "support/MediaTestSupport.h"
#include "support/MovieFrames.h"
#include "support/SoundServer.h"
#include "support/TestWindow.h"
#include "support/VirtualDisplay.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;
using testsupport::SoundServer;
using testsupport::VirtualDisplay;
using capturetest::eventually;
using capturetest::pause;
using Kind = RecordedSoundTrack::Kind;
using End = RecordedSoundTrack::End;

const fs::path executable = fs::path(REELWRIGHT_BINARY_DIR) / "reelwright";

RecordingFlow::Options on(const VirtualDisplay& display, RecordingFlow::Sound sound) {
    RecordingFlow::Options options;
    options.recorder.display = display.name();
    options.tracker.display = display.name();
    options.sound = std::move(sound);
    return options;
}

const RecordedSoundTrack& trackOf(const RecordingSession& session, Kind kind) {
    for (const RecordedSoundTrack& track : session.soundTracks)
        if (track.kind == kind) return track;
    throw std::runtime_error("no such track");
}

bool listed(const std::vector<fs::path>& sources, const fs::path& file) {
    return std::find(sources.begin(), sources.end(), file) != sources.end();
}

/// Silence played into the desktop's sound for `seconds` on a thread of its own, as a desktop
/// playing something does: the monitor of a null sink nothing plays into delivers nothing.
std::jthread playSilence(double seconds) {
    return std::jthread([seconds] { testsupport::playClicks("rw_test", {}, seconds); });
}

/// Lines in a text file so far.
std::size_t linesIn(const fs::path& file) {
    std::ifstream in(file);
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
}

/// The seconds of sound a track's file decodes to.
double secondsIn(const fs::path& file) {
    const AudioFileReader::Decoded decoded = AudioFileReader::read(file);
    return double(decoded.samples.size()) / decoded.sampleRate;
}

// A microphone unplugged mid-recording ends its track there with its reason; the desktop's
// sound and the screen go on to the stop, and the description lists both tracks with their
// files, which exports may never overwrite.
TEST(RecordingSound, ASourceGoneMidRecordingEndsItsTrackAndTheRecordingGoesOn) {
    if (!SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    SoundServer server;
    const std::string mic = server.load("module-null-source", "source_name=rw_mic description=Headset");
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path folder = dir.path("Recording 1");
    const std::jthread player = playSilence(4);
    RecordingFlow flow(on(display, {.microphone = "rw_mic", .desktop = true}));
    flow.start(folder);
    EXPECT_TRUE(flow.soundProblems().empty());
    pause(1.0);
    server.unload(mic);
    ASSERT_TRUE(eventually([&] { return !flow.soundProblems().empty(); }));
    EXPECT_EQ(flow.soundProblems().at(0).end, End::sourceGone);
    EXPECT_TRUE(flow.isRecording());
    pause(1.0);
    const RecordingFlow::Finished finished = flow.stop();

    const RecordingSession saved = RecordingSession::load(folder / "events.json");
    EXPECT_EQ(saved.soundTracks, finished.session.soundTracks);
    ASSERT_EQ(saved.soundTracks.size(), 2u);
    const RecordedSoundTrack& gone = trackOf(saved, Kind::microphone);
    EXPECT_EQ(gone.end, End::sourceGone);
    EXPECT_EQ(gone.reason, "The sound source \u201cHeadset\u201d is gone.");
    EXPECT_EQ(gone.file, "microphone.flac");
    // Where it stopped, on the movie's time axis: about a second in.
    ASSERT_TRUE(gone.endedEarly);
    EXPECT_NEAR(*gone.endedEarly, 1.0, 0.35);
    const RecordedSoundTrack& desktop = trackOf(saved, Kind::desktop);
    EXPECT_EQ(desktop.end, End::stopped);
    EXPECT_EQ(desktop.reason, "");
    EXPECT_FALSE(desktop.endedEarly);
    EXPECT_EQ(desktop.source, "rw_test.monitor");
    EXPECT_EQ(desktop.timing, "desktop.timing");
    // Both timed from the first frame, whose host time the events share.
    EXPECT_EQ(gone.origin, desktop.origin);
    EXPECT_GT(desktop.origin, 0);
    EXPECT_NEAR(secondsIn(folder / gone.file), 1.0, 0.35);
    // The test's null sink hands its monitor sound in blocks of up to two seconds, so the
    // desktop's track holds what had been handed over by the stop: readable, not its length.
    EXPECT_GT(secondsIn(folder / desktop.file), 0.1);

    const auto sources = RecordingSources::of(folder, saved);
    for (const char* name : {"microphone.flac", "microphone.timing", "desktop.flac", "desktop.timing"})
        EXPECT_TRUE(listed(sources, folder / name)) << name;
    EXPECT_THROW(RecordingSources::checkDestination(folder / "desktop.flac", sources), std::runtime_error);
}

// No sound server, or a source that is not there: the screen is recorded all the same and
// the description says why each track is missing; nothing of it is left in the folder.
TEST(RecordingSound, WithoutAServerOrASourceTheRecordingHasNoSuchTrackAndSaysWhy) {
    if (!SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    VirtualDisplay display(320, 240);
    struct Case {
        const char* what;
        bool server;
        std::string micReason;      ///< what the reason starts with
        End desktopEnd;
    };
    for (const Case& c : {Case{"no server", false, "No sound server is running (", End::notStarted},
                          Case{"no such source", true, "The sound source \u201crw_nope\u201d is not there.", End::stopped}}) {
        std::optional<SoundServer> server;
        const char* saved = getenv("PULSE_SERVER");
        const std::string before = saved ? saved : "";
        if (c.server) server.emplace();
        else setenv("PULSE_SERVER", "unix:/nonexistent/reelwright-no-server", 1);
        ScratchFolder dir;
        const fs::path folder = dir.path("rec");
        RecordingFlow::Sound sound{.microphone = "rw_nope", .desktop = true};
        sound.settings.timeout = std::chrono::milliseconds(1000);
        RecordingFlow flow(on(display, sound));
        flow.start(folder);
        pause(0.5);
        const RecordingSession session = flow.stop().session;
        if (!c.server) {
            if (saved) setenv("PULSE_SERVER", before.c_str(), 1);
            else unsetenv("PULSE_SERVER");
        }

        ASSERT_EQ(session.soundTracks.size(), 2u) << c.what;
        const RecordedSoundTrack& mic = trackOf(session, Kind::microphone);
        EXPECT_EQ(mic.end, End::notStarted) << c.what;
        EXPECT_EQ(mic.reason.rfind(c.micReason, 0), 0u) << c.what << ": " << mic.reason;
        EXPECT_FALSE(mic.playable()) << c.what;
        EXPECT_FALSE(fs::exists(folder / "microphone.flac")) << c.what;
        EXPECT_EQ(trackOf(session, Kind::desktop).end, c.desktopEnd) << c.what;
        EXPECT_EQ(RecordingSession::load(folder / "events.json").soundTracks, session.soundTracks) << c.what;
        EXPECT_GT(MovieReader(session.videoURL).duration(), 0.2) << c.what;
    }
}

// A recording killed outright keeps its sound: recovery lists the tracks it left, cut short
// where their files end, timed from the same first frame as the events; a microphone
// unplugged before the kill is listed as it ended then, with why and where, not as cut short.
TEST(RecordingSound, AKilledRecordingIsRecoveredWithItsTracks) {
    if (!SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
    SoundServer server;
    const std::string mic = server.load("module-null-source", "source_name=rw_mic description=Headset");
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path recordings = dir.path("Reelwright");
    const fs::path folder = recordings / "Recording 1";
    const std::jthread player = playSilence(6);
    double unpluggedAt = 0;
    {
        testsupport::ChildProcess child(
            {executable.string(), "--record", "--mic", "rw_mic", "--desktop-sound", folder.string(), "30"}, display.name());
        ASSERT_TRUE(eventually([&] {
            return fs::exists(folder / "journal.rwj") && fs::exists(folder / "desktop.flac") &&
                   fs::exists(folder / "microphone.flac");
        }));
        pause(1.5);
        unpluggedAt = HostClock::now();
        server.unload(mic);
        // In the journal before the kill: the recording goes on without the microphone.
        ASSERT_TRUE(eventually([&] {
            std::ifstream in(folder / "journal.rwj");
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            return text.find("\nsoundend microphone ") != std::string::npos;
        }));
        pause(1.0);
        ASSERT_EQ(::kill(child.pid(), SIGKILL), 0);
        child.wait(std::chrono::seconds(10));
    }
    ASSERT_FALSE(fs::exists(folder / "events.json"));
    const auto recovered = RecordingRecovery::recoverAll(recordings);
    ASSERT_EQ(recovered.size(), 1u);
    const RecordingSession saved = RecordingSession::load(folder / "events.json");
    ASSERT_EQ(saved.soundTracks.size(), 2u);
    const RecordedSoundTrack& track = trackOf(saved, Kind::desktop);
    EXPECT_EQ(track.end, End::cutShort);
    EXPECT_FALSE(track.endedEarly);
    EXPECT_EQ(track.file, "desktop.flac");
    EXPECT_EQ(track.timing, "desktop.timing");
    EXPECT_TRUE(track.playable());
    EXPECT_GT(secondsIn(folder / track.file), 0.1);  // the null sink's blocks: see above
    const RecordingJournal::Contents journal = RecordingJournal::read(folder / "journal.recovered.rwj");
    if (journal.firstFrameHostTime) {
        EXPECT_EQ(track.origin, *journal.firstFrameHostTime);
    } else {
        // A slow start (a sanitizer build) journals its first count at two frames or more:
        // recovery then dates the first frame from the movie, about the start and before that count.
        ASSERT_FALSE(journal.framePoints.empty());
        EXPECT_GE(track.origin, journal.startedAt - 1.0);
        EXPECT_LE(track.origin, journal.framePoints.front().hostTime);
    }

    const RecordedSoundTrack& gone = trackOf(saved, Kind::microphone);
    EXPECT_EQ(gone.end, End::sourceGone);
    EXPECT_EQ(gone.reason, "The sound source \u201cHeadset\u201d is gone.");
    EXPECT_EQ(gone.file, "microphone.flac");
    EXPECT_TRUE(gone.playable());
    EXPECT_EQ(gone.origin, track.origin);
    // Where it stopped on the movie's time axis: at the unplugging, within the marks' reach.
    ASSERT_TRUE(gone.endedEarly);
    EXPECT_NEAR(*gone.endedEarly, unpluggedAt - gone.origin, 0.35);
}

// A recording that dies after a track failed to start still says why once recovered: the
// journal keeps the reason beside the tracks that did start.
TEST(RecordingSound, ARecoveredRecordingSaysWhyATrackDidNotStart) {
    if (!SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    SoundServer server;
    VirtualDisplay display(320, 240);
    ScratchFolder dir;
    const fs::path folder = dir.path("rec");
    const std::jthread player = playSilence(2);
    {
        RecordingFlow flow(on(display, {.microphone = "rw_nope", .desktop = true}));
        flow.start(folder);
        pause(1.0);
    }  // ended without a description, as a crash leaves it
    ASSERT_FALSE(fs::exists(folder / "events.json"));
    const RecordingSession recovered = RecordingRecovery::recover(folder);
    ASSERT_EQ(recovered.soundTracks.size(), 2u);
    const RecordedSoundTrack& mic = trackOf(recovered, Kind::microphone);
    EXPECT_EQ(mic.end, End::notStarted);
    EXPECT_EQ(mic.source, "rw_nope");
    EXPECT_EQ(mic.reason, "The sound source \u201crw_nope\u201d is not there.");
    EXPECT_FALSE(mic.playable());
    EXPECT_EQ(trackOf(recovered, Kind::desktop).end, End::cutShort);
}

/// The first sample of a movie's sound louder than half of full scale, in seconds; -1 if none.
double firstLoud(const fs::path& movie) {
    const std::string raw = run("ffmpeg -v error -i " + quoted(movie) + " -map 0:a -f f32le -ac 1 -ar 48000 - 2>/dev/null");
    const std::size_t count = raw.size() / sizeof(float);
    for (std::size_t i = 0; i < count; ++i) {
        float s = 0;
        std::memcpy(&s, raw.data() + i * sizeof(float), sizeof s);
        if (std::fabs(s) > 0.5f) return double(i) / 48000;
    }
    return -1;
}

// From the command line to the exported movie: a click played into the desktop's sound
// while `--record --desktop-sound` runs is heard in the export at its moment on the movie's
// time axis (the first frame is the movie's time 0) within 15 ms. A busy machine can delay
// the player between writing the click and reading the clock, so a take that is off is taken
// again (three at most); a wrong placement fails them all.
TEST(RecordingSound, ADesktopClickIsHeardInTheExportAtItsMomentInThePicture) {
    if (!SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
    SoundServer server;
    VirtualDisplay display(320, 240);
    double error = HUGE_VAL;
    for (int attempt = 1; attempt <= 3 && !(std::fabs(error) <= 0.015); ++attempt) {
        ScratchFolder dir;
        const fs::path folder = dir.path("rec");
        // Something plays from before the recording on; the click comes once the track's
        // timing marks show its sound flowing.
        const std::jthread player = playSilence(8);
        testsupport::ChildProcess child({executable.string(), "--record", "--desktop-sound", folder.string(), "6"},
                                        display.name(), true);
        ASSERT_TRUE(eventually([&] { return linesIn(folder / "desktop.timing") >= 3; }, std::chrono::seconds(10)));
        const double heard = testsupport::playClicks("rw_test", {0.3}, 1.0).at(0);
        ASSERT_EQ(child.wait(std::chrono::seconds(30)), 0);
        EXPECT_EQ(child.output(), "Recorded " + folder.string() + "\n");

        const RecordingSession session = RecordingSession::load(folder / "events.json");
        ASSERT_EQ(session.soundTracks.size(), 1u);
        EXPECT_EQ(session.soundTracks[0].kind, Kind::desktop);
        EXPECT_EQ(session.soundTracks[0].end, End::stopped);
        const fs::path out = dir.path("out.mp4");
        const std::string rendered = run(quoted(executable) + " --render " + quoted(folder) + " " + quoted(out));
        ASSERT_EQ(rendered.rfind("Rendered ", 0), 0u) << rendered;
        const double at = firstLoud(out);
        ASSERT_GE(at, 0) << "the click is not in the export";
        error = at - (heard - session.soundTracks[0].origin);
        std::printf("take %d: click at %.4f s of the export, %+.1f ms off\n", attempt, at, error * 1e3);
    }
    EXPECT_NEAR(error, 0, 0.015);
}

// End to end through the microphone: a click is played into the microphone (a null sink's
// monitor, as a voice would reach it) while the window on screen turns from blue to red, and
// in the export the click is heard where the picture turns red, to within 15 ms. The picture's
// change is known to the frame that first shows it: the recorder grabs a change within the
// 1/60 s slot it falls in, so it came at most that long before (the export's time axis is the
// movie's). Both moments are taken on the host
// clock, so the player's few milliseconds between the two are accounted for, not guessed.
TEST(RecordingSound, AMicrophoneClickIsHeardWhereThePictureChangesInTheExport) {
    if (!SoundServer::installed()) GTEST_SKIP() << "pulseaudio is not installed (scripts/setup.sh installs it)";
    ASSERT_TRUE(fs::exists(executable)) << "build the reelwright target first";
    SoundServer server;
    server.load("module-null-sink", "sink_name=rw_voice rate=48000 format=float32le channels=1");
    VirtualDisplay display(320, 240);
    const testsupport::TestWindow blue(display.name(), 0, 0, 320, 240, 0x0000ff);
    double error = HUGE_VAL;
    for (int attempt = 1; attempt <= 3 && !(std::fabs(error) <= 0.015); ++attempt) {
        ScratchFolder dir;
        const fs::path folder = dir.path("rec");
        testsupport::ChildProcess child({executable.string(), "--record", "--mic", "rw_voice.monitor", folder.string(), "5"},
                                        display.name(), true);
        ASSERT_TRUE(eventually([&] { return linesIn(folder / "microphone.timing") >= 3; }, std::chrono::seconds(10)));
        // The click is written half a second into the player's stream and reaches the sink
        // about its 20 ms buffer later: the window changes then.
        const double started = HostClock::now();
        double heard = 0;
        std::jthread player([&] { heard = testsupport::playClicks("rw_voice", {0.5}, 1.0).at(0); });
        std::this_thread::sleep_until(std::chrono::steady_clock::now() +
                                      std::chrono::duration<double>(started + 0.52 - HostClock::now()));
        const testsupport::TestWindow red(display.name(), 0, 0, 320, 240, 0xff0000);
        const double changed = HostClock::now();  // mapped, so on screen by now
        player.join();
        ASSERT_EQ(child.wait(std::chrono::seconds(30)), 0) << child.output();

        const RecordingSession session = RecordingSession::load(folder / "events.json");
        ASSERT_EQ(session.soundTracks.size(), 1u);
        ASSERT_EQ(session.soundTracks[0].end, End::stopped) << session.soundTracks[0].reason;
        const fs::path out = dir.path("out.mp4");
        const std::string rendered = run(quoted(executable) + " --render " + quoted(folder) + " " + quoted(out));
        ASSERT_EQ(rendered.rfind("Rendered ", 0), 0u) << rendered;
        const double onset = firstLoud(out);
        ASSERT_GE(onset, 0) << "the click is not in the export";
        const std::vector<testsupport::RgbFrame> frames = testsupport::decodeMovie(session.videoURL);
        std::size_t first = 0;
        while (first < frames.size() && !testsupport::near(frames[first].at(160, 120), 0xff0000, 40)) ++first;
        ASSERT_TRUE(first > 0 && first < frames.size()) << "no change from blue to red in the capture";
        const double by = frames[first].time, after = std::max(frames[first - 1].time, by - 1.0 / 60);
        // Where the picture turned, by the sound: the click's onset less the player's lead.
        const double turned = onset - (heard - changed);
        error = turned < after ? turned - after : turned > by ? turned - by : 0;
        std::printf("take %d: by the sound the picture turns at %.4f s; it did after %.4f s and by %.4f s: %+.1f ms off\n",
                    attempt, turned, after, by, error * 1e3);
    }
    EXPECT_NEAR(error, 0, 0.015);
}

}  // namespace
}  // namespace reelwright
