#include "cli/CLI.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <semaphore>
#include <sstream>
#include <thread>

#include "cli/ModeOptions.h"
#include "cli/ProgressBar.h"
#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "edit/OutputTimeline.h"
#include "edit/ProjectFile.h"
#include "edit/TimeMap.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "model/SettingRanges.h"
#include "render/FollowedTyping.h"
#include "render/FrameSelector.h"
#include "media/MovieReader.h"
#include "media/RenderError.h"
#include "render/Renderer.h"
#include "render/RenderTemporaries.h"
#include "recording/RecordingFlow.h"
#include "recording/RecordingFolders.h"
#include "recording/RecordingRecovery.h"
#include "recording/RecordingSources.h"

extern "C" {
#include <libavutil/log.h>
}

namespace reelwright::CLI {

namespace fs = std::filesystem;

namespace {

/// Held by whoever ends the process, so that a mode finishing and a forced end after an
/// interrupt never both print their line.
std::mutex endingProcess;

/// What a mode is making that a forced end must remove, since the mode itself won't: the
/// partial files it names, and the folders where its render's temporaries are. Guarded by
/// `endingProcess`'s holder only at the very end; its own lock otherwise.
class Leftovers {
public:
    void addFile(const fs::path& file) {
        std::lock_guard lock(mutex_);
        files_.push_back(file);
    }
    void addRenderFolder(const fs::path& folder) {
        std::lock_guard lock(mutex_);
        renderFolders_.push_back(folder);
    }
    void forget(const fs::path& file) {
        std::lock_guard lock(mutex_);
        std::erase(files_, file);
    }
    /// Removes them all, ignoring errors; called once, just before the process ends.
    void remove() {
        std::lock_guard lock(mutex_);
        for (const fs::path& file : files_) {
            std::error_code ec;
            fs::remove(file, ec);
        }
        for (const fs::path& folder : renderFolders_) RenderTemporaries::removeOwn(folder);
    }

private:
    std::mutex mutex_;
    std::vector<fs::path> files_;
    std::vector<fs::path> renderFolders_;
};
Leftovers leftovers;

/// The preview's canvas width and blur budget, which `--preview-frame` reproduces.
constexpr std::int64_t previewWidth = 1280;
constexpr int previewBlurSamples = 6;

/// Runs a mode's body on its own thread while this (main) thread only waits, then ends the
/// process with the status the body left. Nothing in a body may wait for the main thread.
[[noreturn]] void runToCompletion(std::function<int()> body) {
    // Failures are reported once, by the mode's own line; the libraries' chatter would only blur it.
    av_log_set_level(AV_LOG_QUIET);
    int status = 0;
    std::binary_semaphore done(0);
    std::thread task([&] {
        try {
            status = body();
        } catch (...) {
            status = 1;
        }
        done.release();
    });
    done.acquire();
    task.join();
    endingProcess.lock();  // never unlocked: the process ends here
    std::cout.flush();
    std::fflush(nullptr);
    // Worker pools of the libraries may still be parked; they hold nothing that needs tearing down.
    std::_Exit(status);
}

std::string fail(std::ostream& out, const std::string& message) {
    out << "Error: " << oneLine(message) << "\n" << std::flush;
    return message;
}

/// The description named on the command line: an "events.json" read as stored, or a
/// recording folder opened as the application opens it (recovered first if a crash left
/// it without a description; its own "raw.mov" wins over the stored movie path). A damaged
/// description of a folder that still has its journal says how to rebuild it.
RecordingSession loadSession(const fs::path& events) {
    std::error_code ec;
    if (!fs::is_directory(events, ec)) return RecordingSession::load(events);
    try {
        return RecordingRecovery::openWithLength(events).session;
    } catch (const RecordingRecovery::RebuildableDamage& damaged) {
        throw std::runtime_error(std::string(damaged.what()) + ". Its journal can rebuild it: reelwright --rebuild \"" +
                                 events.string() + "\"");
    }
}

/// Refuses an output that would replace a file the recording is read from (or that is no
/// regular file), before any work.
void checkOutput(const fs::path& output, const fs::path& events, const RecordingSession& session,
                 std::vector<fs::path> alsoRead = {}) {
    std::vector<fs::path> sources = RecordingSources::of(events, session);
    sources.insert(sources.end(), alsoRead.begin(), alsoRead.end());
    RecordingSources::checkDestination(output, sources);
}

/// The edits a mode applies: those of the recording's folder (the folder named, or the one
/// holding the "events.json" named), unless `edits` ignores them; saying so on `notes`.
/// Edits that can't be read throw `ProjectFile::Error`, whose text the mode's error line shows.
/// The recording's folder: the folder named, or the one holding the "events.json" named.
fs::path folderOf(const fs::path& events) {
    std::error_code ec;
    const fs::path folder = fs::is_directory(events, ec) ? events : events.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

std::optional<Project> editsOf(const fs::path& events, Edits edits, std::ostream& notes) {
    if (edits == Edits::ignore) return std::nullopt;
    std::optional<Project> project = ProjectFile::read(folderOf(events));
    if (project) notes << applyingEdits << "\n" << std::flush;
    return project;
}

/// The files a look reads besides the recording: its backdrop picture, if it has one.
std::vector<fs::path> picturesOf(const RenderSettings& settings) {
    if (!settings.background.isImage()) return {};
    return {fs::absolute(settings.background.imageFile())};
}

std::string segmentList(const std::vector<CameraPath::Segment>& segments) {
    std::string text = "[";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        char item[96];
        std::snprintf(item, sizeof item, "\"%.1f-%.1fs\"", segments[i].start, segments[i].end);
        if (i) text += ", ";
        text += item;
    }
    return text + "]";
}

}  // namespace

std::string oneLine(const std::string& text) {
    std::string line;
    for (const char c : text) {
        if (c == '\n') line += "\\n";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) line += '?';
        else line += c;
    }
    return line;
}

std::optional<double> parseNumber(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    double value = 0;
    // from_chars reads the C locale's notation whatever the process's locale says.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

int runRender(const fs::path& events, const fs::path& output, const CursorArt& cursor, Edits edits,
              FollowTyping typing, std::ostream& out, std::ostream& notes, std::ostream* progressOut,
              std::stop_token stop, const ExportOptions& exporting) {
    try {
        // Checked first: a mistaken choice is told before anything is read or made.
        const std::optional<ExportChoices> choices = choicesFor(exporting, output);
        const RecordingSession session = loadSession(events);
        std::optional<Project> project = editsOf(events, edits, notes);
        if (project && typing == FollowTyping::always) project->settings.followTyping = true;
        RenderSettings settings = project ? project->settings : RenderSettings{};
        if (typing == FollowTyping::always) settings.followTyping = true;
        checkOutput(output, events, session, picturesOf(settings));
        leftovers.addRenderFolder(fs::absolute(output).parent_path());
        leftovers.addRenderFolder(fs::temp_directory_path());
        const auto start = std::chrono::steady_clock::now();
        Renderer renderer = project ? Renderer(session, *project, cursor) : Renderer(session, settings, cursor);
        renderer.setRecordingFolder(folderOf(events));
        if (choices) renderer.setChoices(*choices);
        const std::int64_t fps = choices ? choices->format.fps : settings.fps;

        std::optional<ProgressBar> bar;
        if (progressOut) {
            // Only to size the bar; a movie that can't be read fails in the render itself.
            try {
                double duration = MovieReader::probe(session.videoURL).duration;
                if (project) duration = TimeMap(*project, duration).outputDuration();
                bar.emplace(*progressOut, Renderer::frameCount(duration, fps), double(fps));
            } catch (const std::exception&) {
            }
        }
        try {
            renderer.render(output, [&](double f) { if (bar) bar->update(f); }, stop);
        } catch (...) {
            if (bar) bar->clear();
            throw;
        }
        if (bar) bar->clear();

        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", elapsed);
        out << "Rendered " << fs::absolute(output).lexically_normal().string() << " in " << seconds << "s\n"
            << std::flush;
        return 0;
    } catch (const OperationCancelled&) {
        fail(out, "the render was interrupted");
        return 1;
    } catch (const std::exception& e) {
        fail(out, e.what());
        return 1;
    }
}

int runPreviewFrame(const fs::path& events, double time, const fs::path& output, const CursorArt& cursor, Edits edits,
                    FollowTyping typing, std::ostream& out, std::ostream& notes, std::stop_token stop) {
    fs::path partial;
    // Checked between the steps: none of them is long but reading a long recording.
    auto stopIfAsked = [&] {
        if (stop.stop_requested()) throw OperationCancelled();
    };
    try {
        const RecordingSession session = loadSession(events);
        stopIfAsked();
        std::optional<MovieReader> reader;
        reader.emplace(session.videoURL);
        const double duration = reader->duration();
        std::optional<Project> project = editsOf(events, edits, notes);
        if (project && typing == FollowTyping::always) project->settings.followTyping = true;
        if (project && TimeMap(*project, duration).keepsNothing())
            throw std::runtime_error(std::string(TimeMap::nothingLeftMessage));

        RenderSettings settings = project ? project->settings : RenderSettings{};
        if (typing == FollowTyping::always) settings.followTyping = true;
        if (const char* picture = std::getenv("REELWRIGHT_BACKGROUND")) {
            settings.background = BackgroundStyle::image(fs::absolute(picture));
            // The editor's own span: a value its slider could never give is clamped to it.
            settings.backgroundBlur = SettingRanges::backgroundBlur.clamp(
                parseNumber(std::getenv("REELWRIGHT_BLUR") ? std::getenv("REELWRIGHT_BLUR") : "")
                    .value_or(SettingRanges::backgroundBlur.initial));
        }
        const std::vector<fs::path> alsoRead = picturesOf(settings);
        checkOutput(output, events, session, alsoRead);

        // Looked for once the arguments are known to be good: the first time, it reads the movie.
        const std::vector<CameraPath::Typing> followed =
            settings.followTyping ? FollowedTyping::of(session, folderOf(events), stop) : std::vector<CameraPath::Typing>{};
        stopIfAsked();
        // Edited, `time` is the output's: the camera lives there, the picture is the recording's
        // at the time the map names.
        const std::optional<OutputTimeline> edited =
            project ? OutputTimeline::of(*project, session, duration, followed) : std::nullopt;
        const double sourceTime = edited ? edited->map.toRecording(time) : time;
        const FrameComposer composer =
            edited ? FrameComposer(edited->session, settings, cursor, edited->duration(), previewWidth, previewBlurSamples,
                                   edited->zooms, edited->typing)
                   : FrameComposer(session, settings, cursor, duration, previewWidth, previewBlurSamples, followed);

        // The picture appears at `output` complete or not at all; making its partial file
        // now reports an unwritable folder before any composing.
        const fs::path target = fs::absolute(output);
        partial = target.parent_path() / (".Reelwright-" + target.filename().string() + ".partial");
        leftovers.addFile(partial);
        if (!std::ofstream(partial, std::ios::binary)) {
            const std::string reason = std::strerror(errno);
            partial.clear();
            throw std::runtime_error("Cannot write to \"" + target.parent_path().string() + "\": " + reason);
        }

        const VideoFrame* source = nullptr;
        std::optional<FrameSelector> selector;
        std::optional<VideoFrame> first = reader->next();
        if (first && sourceTime > 1.0) {
            // A late time in a long recording: decode from the keyframe before it rather than
            // from the beginning. The selection rule still counts from the first picture.
            const double base = first->time;
            if (reader->seek(base + sourceTime + 0.001)) {
                selector.emplace([&] { return reader->next(); }, base);
                source = selector->at(sourceTime);
                // The first picture after a seek is taken whatever its time: if the seek landed
                // past the wanted picture, that would be a later one.
                if (source && source->time - base > sourceTime + 0.001) source = nullptr;
            }
            if (!source) {
                reader.emplace(session.videoURL);
                first = reader->next();
            }
        }
        if (first && !source) {
            selector.emplace([&]() -> std::optional<VideoFrame> {
                if (first) return std::exchange(first, std::nullopt);
                return reader->next();
            });
            source = selector->at(sourceTime);
        }
        if (!source) throw std::runtime_error("the movie \"" + session.videoURL.string() + "\" has no decodable picture");
        const Image image = composer.frame(imageOf(*source), time);

        const IntRect canvas = composer.canvas();
        const std::ptrdiff_t stride = canvas.width * 4;
        std::vector<std::uint8_t> pixels(std::size_t(stride * canvas.height));
        renderBGRA(image, canvas, pixels.data(), stride);

        stopIfAsked();
        writePNG(partial, pixels.data(), int(canvas.width), int(canvas.height), stride);
        checkOutput(output, events, session, alsoRead);  // the name may have changed hands meanwhile
        stopIfAsked();
        fs::rename(partial, target);
        leftovers.forget(partial);
        partial.clear();

        out << "zoom segments: " << segmentList(composer.path().segments()) << "\n" << std::flush;
        return 0;
    } catch (const std::exception& e) {
        if (!partial.empty()) {
            std::error_code ec;
            fs::remove(partial, ec);
        }
        fail(out, dynamic_cast<const OperationCancelled*>(&e) ? "the preview frame was interrupted" : e.what());
        return 1;
    }
}

int runRecord(const fs::path& folder, std::optional<double> seconds, std::ostream& out, std::stop_token stop,
              const RecordingFlow::Sound& sound, std::ostream* notes) {
    const auto tell = [&](const RecordedSoundTrack& track) {
        if (notes && !track.reason.empty())
            *notes << "Sound (" << soundKindText(track.kind) << "): " << oneLine(track.reason) << "\n" << std::flush;
    };
    try {
        const fs::path target = fs::absolute(folder).lexically_normal();
        if (RecordingFolders::holdsRecording(target))
            throw std::runtime_error(target.string() + " already holds a recording");
        RecordingFlow::Options options;
        options.sound = sound;
        RecordingFlow flow(options);
        flow.start(target);
        // What could not start is said at once; a track that ends early, at the end.
        for (const RecordedSoundTrack& track : flow.soundProblems()) tell(track);
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                                 std::chrono::duration<double>(seconds.value_or(0)));
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // Until the time is up, an interrupt, or the capture ending by itself (the display
        // went away, the writer failed): `stop` then reports what happened.
        while (!stop.stop_requested() && (!seconds || std::chrono::steady_clock::now() < end) &&
               flow.health().capturing) {
            wake.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
        }
        const RecordingFlow::Finished finished = flow.stop();
        for (const RecordedSoundTrack& track : finished.session.soundTracks)
            if (track.end != RecordedSoundTrack::End::notStarted) tell(track);
        out << "Recorded " << finished.folder.string() << "\n" << std::flush;
        return 0;
    } catch (const std::exception& e) {
        fail(out, e.what());
        return 1;
    }
}

int runRebuild(const fs::path& folder, std::ostream& out) {
    try {
        std::error_code ec;
        if (!fs::is_directory(folder, ec)) throw std::runtime_error("\"" + folder.string() + "\" is not a recording folder");
        const bool hadDescription = fs::exists(fs::symlink_status(folder / RecordingFolders::eventsName, ec));
        const RecordingSession session = RecordingRecovery::rebuild(folder);
        out << "Rebuilt " << fs::absolute(folder / RecordingFolders::eventsName).lexically_normal().string()
            << " from its journal: " << session.cursor.size() << " pointer samples, " << session.clicks.size()
            << " clicks, " << (session.keys ? session.keys->size() : 0) << " key presses"
            << (hadDescription ? std::string("; the damaged one is kept as ") + RecordingFolders::damagedEventsName : "")
            << "\n" << std::flush;
        return 0;
    } catch (const std::exception& e) {
        fail(out, e.what());
        return 1;
    }
}

std::stop_token catchInterrupts(const char* forcedEnd) {
    // A thread of our own takes the interrupts and turns them into a cancellation, so an
    // interrupted render still deletes its temporary files.
    sigset_t interrupts;
    sigemptyset(&interrupts);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&interrupts, s);
    pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
    std::stop_source stop;
    std::thread([interrupts, stop, forcedEnd]() mutable {
        int received = 0;
        sigwait(&interrupts, &received);
        stop.request_stop();
        if (!forcedEnd) return;
        // A mode stuck where no cancellation reaches (a read the kernel does not return from)
        // must still end: after a grace period, or at once on a second interrupt. Its
        // temporaries are left for the next run to remove.
        const timespec grace{3, 0};
        sigtimedwait(&interrupts, nullptr, &grace);
        endingProcess.lock();
        leftovers.remove();
        std::cout << "Error: " << forcedEnd << "\n" << std::flush;
        std::_Exit(1);
    }).detach();
    return stop.get_token();
}

void render(const fs::path& events, const fs::path& output, CursorArt cursor, Edits edits, FollowTyping typing,
            std::stop_token interrupted, const ExportOptions& exporting) {
    const bool terminal = isatty(STDERR_FILENO) == 1;
    runToCompletion([&] {
        return runRender(events, output, cursor, edits, typing, std::cout, std::cerr,
                         terminal ? &std::cerr : nullptr, interrupted, exporting);
    });
}

void record(const fs::path& folder, std::optional<double> seconds, const RecordingFlow::Sound& sound,
            std::stop_token interrupted) {
    runToCompletion([&] { return runRecord(folder, seconds, std::cout, interrupted, sound, &std::cerr); });
}

void rebuild(const fs::path& folder) {
    runToCompletion([&] { return runRebuild(folder, std::cout); });
}

void previewFrame(const fs::path& events, double time, const fs::path& output, CursorArt cursor, Edits edits,
                  FollowTyping typing, std::stop_token interrupted) {
    runToCompletion([&] {
        return runPreviewFrame(events, time, output, cursor, edits, typing, std::cout, std::cerr, interrupted);
    });
}

}  // namespace reelwright::CLI
