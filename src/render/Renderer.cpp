#include "render/Renderer.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "compose/FrameComposer.h"
#include "compose/ImageRender.h"
#include "media/BoundedQueue.h"
#include "render/FollowedTyping.h"
#include "render/FrameSelector.h"
#include "render/OutputComposer.h"
#include "render/RecordedSound.h"
#include "render/RenderTemporaries.h"
#include "media/MediaError.h"
#include "media/MovieReader.h"
#include "media/ExportFormats.h"
#include "media/ExportWriter.h"
#include "media/MovieJoiner.h"
#include "media/MovieWriter.h"
#include "media/RenderError.h"
#include "sound/InputSounds.h"
#include "sound/SoundMix.h"
#include "media/AudioFileWriter.h"

namespace reelwright {

namespace fs = std::filesystem;

namespace {

/// Export blur budget: up to 16 sub-frames per output frame.
constexpr int exportBlurSamples = 16;
/// Pictures waiting between the threads. Small: enough to keep each thread busy, and the
/// memory of an export stays the same whatever its length.
constexpr std::size_t decodedAhead = 3;
constexpr std::size_t composedAhead = 2;

/// Deletes the files it is given when it goes out of scope, ignoring errors.
class TemporaryFiles {
public:
    ~TemporaryFiles() {
        for (const fs::path& p : files_) {
            std::error_code ec;
            fs::remove(p, ec);
        }
    }
    const fs::path& add(fs::path p) { return files_.emplace_back(std::move(p)); }

private:
    std::vector<fs::path> files_;
};

/// What a one-sub-frame composed picture depends on besides the composer's constants.
struct Still {
    long source = -1;  ///< which source picture (the selector's count; addresses get reused)
    CameraState state;
    double pulse = 0;
    bool operator==(const Still& o) const {
        return source == o.source && pulse == o.pulse && state.centerX == o.state.centerX &&
               state.centerY == o.state.centerY && state.zoom == o.state.zoom && state.cursorX == o.state.cursorX &&
               state.cursorY == o.state.cursorY;
    }
};

/// The export's scheduling niceness (0 is the default, 19 the lowest priority).
constexpr int exportNiceness = 10;

struct ComposedFrame {
    ExportWriter::Frame frame;
    std::int64_t index;
};

/// The writer of `format` at `fps` (the classic export's rate may be any the settings hold),
/// with another encoder preset when one is given.
std::unique_ptr<ExportWriter> openWriter(const fs::path& target, const ExportFormat& format, int fps, int width,
                                         int height, const std::optional<std::string>& preset) {
    if (format.container == ExportFormat::Container::gif || (fps == format.fps && !preset))
        return ExportWriter::open(target, format, width, height);
    MovieWriterSettings s = ExportFormats::movieSettings(format, width, height);
    s.expectedFrameRate = fps;
    s.timeScale = fps;
    if (preset) s.preset = *preset;
    return std::make_unique<MovieWriter>(target, s);
}

/// ".mp4", ".webm" or ".gif" (built by appending: GCC 12 misreads `"." + s`).
std::string extensionOf(const ExportFormat& format) {
    std::string extension(".");
    extension += ExportFormats::nameOf(format.container);
    return extension;
}

/// Encodes the whole mixed track in the format's sound codec (`ExportFormats::audioSettings`)
/// at 48 kHz, one second at a time; a stereo mix at a higher rate (AAC 192, Opus 128 kbit/s).
void writeSound(const SoundMix& mix, const SoundLevels& levels, const ExportFormat& format, const fs::path& to) {
    std::error_code ignored;
    fs::remove(to, ignored);
    AudioFileWriter::Settings settings = ExportFormats::audioSettings(format);
    settings.sampleRate = InputSounds::sampleRate;
    settings.channels = mix.channels();
    if (mix.channels() == 2) settings.bitRate = settings.codec == AudioFileWriter::Settings::Codec::aac ? 192000 : 128000;
    AudioFileWriter writer(to, settings);
    const auto channels = static_cast<std::size_t>(mix.channels());
    std::vector<float> chunk(std::size_t(InputSounds::sampleRate) * channels);
    for (std::int64_t first = 0; first < mix.length(); first += InputSounds::sampleRate) {
        const std::int64_t n = std::min<std::int64_t>(InputSounds::sampleRate, mix.length() - first);
        const std::span<float> part(chunk.data(), std::size_t(n) * channels);
        mix.mix(first, part, levels);
        writer.append(part);
    }
    writer.finish();
}

}  // namespace

Renderer::Renderer(RecordingSession session, RenderSettings settings, CursorArt cursor)
    : session_(std::move(session)), settings_(std::move(settings)), cursor_(std::move(cursor)) {}

Renderer::Renderer(RecordingSession session, Project project, CursorArt cursor)
    : session_(std::move(session)), settings_(project.settings), cursor_(std::move(cursor)), project_(std::move(project)) {}

std::int64_t Renderer::frameCount(double duration, std::int64_t fps) {
    const double product = duration * double(fps);
    // Not finite or beyond any real movie: a broken duration, not a long export.
    if (!std::isfinite(product) || product > 1e12) throw RenderError::failed("the movie's duration is not usable");
    return std::max<std::int64_t>(1, std::int64_t(std::floor(product)));
}

void Renderer::render(const fs::path& to, const Progress& progress, std::stop_token stop) const {
    // The choices, when made, set the file's format and rate; else the classic export's.
    const ExportFormat format = choices_ ? choices_->format : ExportFormat{};
    ExportFormats::validate(format);
    RenderSettings settings = settings_;
    if (choices_) settings.fps = format.fps;
    if (settings.fps <= 0 || settings.fps > 1000) throw RenderError::failed("unsupported frame rate");
    const OutputFrame frame = choices_ ? ExportCanvas::frame(*choices_, session_) : OutputFrame(settings.outputWidth);
    const bool audible = format.audio != ExportFormat::AudioCodec::none;
    // Below interactive work in the scheduler: the decoder's and encoder's threads, started
    // from here, inherit it, so an editor (or a desktop) keeps drawing smoothly while an
    // export uses every core.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), exportNiceness);

    // The edits need the movie's length (the map ends there), and a project that keeps
    // nothing is refused before any file is made, and before the typing is looked for.
    const double movieLength = project_ ? MovieReader::probe(session_.videoURL).duration : 0;
    if (project_ && TimeMap(*project_, movieLength).keepsNothing())
        throw RenderError::nothingLeft(std::string(TimeMap::nothingLeftMessage));
    // At the recording's times: the automatic zooms of edits open on it too.
    const std::vector<CameraPath::Typing> typing =
        settings_.followTyping ? FollowedTyping::of(session_, folder_.value_or(session_.videoURL.parent_path()), stop)
                               : std::vector<CameraPath::Typing>{};
    std::optional<OutputTimeline> edited;
    if (project_) edited = OutputTimeline::of(*project_, session_, movieLength, typing);
    // The sounds play at the output's times: those of the events moved there.
    const RecordingSession& heard = edited ? edited->session : session_;

    // The recorded sound lies beside the movie, and plays where its moments do in the output.
    // Tracks the settings silence are left out, so that their export is the one without them;
    // a GIF has no sound, and its tracks are not even read.
    RecordingSession recorded = session_;
    std::erase_if(recorded.soundTracks, [&](const RecordedSoundTrack& track) {
        return !audible || RecordedSound::silenced(track.kind, settings_);
    });
    const auto sources = RecordedSound::read(recorded, session_.videoURL.parent_path());
    const SoundLevels levels = SoundLevels::of(settings_);
    const bool hits = (levels.click > 0 && !heard.clicks.empty()) || (levels.key > 0 && heard.keys && !heard.keys->empty());
    const bool sound = audible && (hits || !sources.empty());
    TemporaryFiles temporaries;
    const fs::path destination = fs::absolute(to);
    refuseDestination(destination);
    // Temporaries of an earlier render killed outright are deleted here, as no one else can.
    RenderTemporaries::removeStale(destination.parent_path());
    RenderTemporaries::removeStale(fs::temp_directory_path());
    // The complete movie is made beside the destination (same file system, so the final
    // rename is atomic) and only then replaces it. Creating it now also tells at once, not
    // after the whole render, when the folder can't be written.
    const std::string extension = extensionOf(format);
    const fs::path finished = temporaries.add(destination.parent_path() / RenderTemporaries::name(extension));
    if (!std::ofstream(finished, std::ios::binary))
        throw MediaError("Cannot write to \"" + destination.parent_path().string() + "\": " + std::strerror(errno));
    const fs::path video =
        !sound ? finished : temporaries.add(fs::temp_directory_path() / RenderTemporaries::name(extension));

    // The recorded tracks are laid on the output's axis while the picture renders: the
    // output's length is known before (the movie's, or the edits').
    const auto lengthOf = [](double seconds) {
        return static_cast<std::int64_t>(std::max(seconds, 0.1) * InputSounds::sampleRate);
    };
    const double expected = sources.empty() ? 0 : edited ? edited->duration() : MovieReader::probe(session_.videoURL).duration;
    const TimeMap* map = edited ? &edited->map : nullptr;
    std::future<std::vector<SoundBed>> placing;
    if (!sources.empty())
        placing = std::async(std::launch::async, [&, frames = lengthOf(expected)] {
            return RecordedSound::place(sources, settings_, map, frames, stop);
        });

    double duration = 0;
    renderVideo(video, progress, stop, edited, typing, settings, frame, format, duration);

    if (sound) {
        std::vector<SoundBed> beds = placing.valid() ? placing.get() : std::vector<SoundBed>{};
        if (!sources.empty() && lengthOf(duration) > lengthOf(expected))
            beds = RecordedSound::place(sources, settings_, map, lengthOf(duration), stop);
        const SoundMix mix(heard, duration, std::make_shared<const std::vector<SoundBed>>(std::move(beds)));
        const bool aac = format.audio == ExportFormat::AudioCodec::aac;
        const fs::path track =
            temporaries.add(fs::temp_directory_path() / RenderTemporaries::name(aac ? ".m4a" : ".webm"));
        writeSound(mix, levels, format, track);
        MovieJoiner::join(video, track, finished, format.container, stop);
    }
    if (stop.stop_requested()) throw OperationCancelled();

    refuseDestination(destination);  // the name may have changed hands during the render
    std::error_code ec;
    fs::rename(finished, destination, ec);
    if (ec) throw MediaError("Cannot replace \"" + destination.string() + "\": " + ec.message());
    if (progress) progress(1.0);
}

void Renderer::refuseDestination(const fs::path& destination) const {
    std::error_code ec;
    const fs::file_status status = fs::status(destination, ec);
    if (!fs::exists(status)) return;
    if (std::error_code same; fs::equivalent(destination, session_.videoURL, same) && !same)
        throw MediaError("\"" + destination.string() + "\" is the recording's own movie; choose another name for the export");
    // The export replaces its destination by renaming over it: only ever a file's name.
    if (!fs::is_regular_file(status))
        throw MediaError("\"" + destination.string() + "\" exists and is not a regular file; choose another name for the export");
}

void Renderer::renderVideo(const fs::path& target, const Progress& progress, std::stop_token stop,
                           const std::optional<OutputTimeline>& edited, std::span<const CameraPath::Typing> typing,
                           const RenderSettings& settings, const OutputFrame& frame, const ExportFormat& format,
                           double& duration) const {
    MovieReader reader(session_.videoURL);
    duration = edited ? edited->duration() : reader.duration();
    // Edited, the composer (its camera, pointer and blur) lives on the output's time axis.
    const FrameComposer composer =
        OutputComposer::make(session_, edited, settings, cursor_, duration, frame, exportBlurSamples, typing);
    const IntRect canvas = composer.canvas();
    const std::int64_t frames = frameCount(duration, settings.fps);
    const double fps = double(settings.fps);

    const std::unique_ptr<ExportWriter> writing =
        openWriter(target, format, int(settings.fps), int(canvas.width), int(canvas.height), preset_);
    ExportWriter& writer = *writing;

    // Three stages: decode -> compose (this thread) -> encode. Each side waits only on its
    // queue; a failure anywhere abandons both queues so every thread returns promptly.
    BoundedQueue<VideoFrame> decoded(decodedAhead);
    BoundedQueue<ComposedFrame> composed(composedAhead);
    std::mutex errorMutex;
    std::exception_ptr error;
    auto fail = [&](std::exception_ptr e) {
        {
            std::lock_guard lock(errorMutex);
            if (!error) error = e;
        }
        decoded.abandon();
        composed.abandon();
    };
    std::stop_callback onStop(stop, [&] {
        decoded.abandon();
        composed.abandon();
    });

    std::jthread decoder([&] {
        try {
            while (auto f = reader.next())
                if (!decoded.push(std::move(*f))) return;
            decoded.close();
        } catch (...) {
            fail(std::current_exception());
        }
    });
    std::jthread encoder([&] {
        try {
            while (auto item = composed.pop()) writer.append(std::move(item->frame), double(item->index) / fps);
        } catch (...) {
            fail(std::current_exception());
        }
    });
    // Threads end before the queues and the writer they use, whichever way we leave.
    struct Join {
        std::jthread& a;
        std::jthread& b;
        BoundedQueue<VideoFrame>& q1;
        BoundedQueue<ComposedFrame>& q2;
        bool abandon = true;
        ~Join() {
            if (abandon) {
                q1.abandon();
                q2.abandon();
            }
            if (a.joinable()) a.join();
            if (b.joinable()) b.join();
        }
    } join{decoder, encoder, decoded, composed};

    try {
        FrameSelector selector([&] { return decoded.pop(); });
        std::optional<ExportWriter::Frame> previous;
        Still previousStill;
        for (std::int64_t i = 0; i < frames; ++i) {
            if (stop.stop_requested()) throw OperationCancelled();
            const double t = double(i) / fps;
            const VideoFrame* source = selector.at(edited ? edited->map.toRecording(t) : t);
            if (stop.stop_requested()) throw OperationCancelled();
            if (!source) break;  // the capture has no decodable picture at all
            // While nothing moves (one sub-frame, the same source picture, camera, pointer and
            // click pulse) the output is the previous picture again: hand the encoder the same
            // pixels instead of composing them anew. Idle stretches of a recording cost nothing.
            const int samples = composer.blurSamples(t);
            const Still still{selector.taken(), composer.path().state(t), composer.path().clickPulse(t)};
            ExportWriter::Frame out = [&] {
                if (samples == 1 && previous && previousStill == still) return previous->share();
                ExportWriter::Frame fresh = writer.newFrame();
                composer.renderYUV420(imageOf(*source), t,
                                      {{fresh.data(0), fresh.data(1), fresh.data(2)},
                                       {fresh.stride(0), fresh.stride(1), fresh.stride(2)}});
                return fresh;
            }();
            if (samples == 1) {
                previous = out.share();
                previousStill = still;
            } else {
                previous.reset();
            }
            if (!composed.push(ComposedFrame{std::move(out), i})) break;  // failed or cancelled
            if (progress && i % 10 == 0) progress(double(i) / double(frames));
        }
    } catch (const OperationCancelled&) {
        throw;
    } catch (...) {
        fail(std::current_exception());
    }
    if (stop.stop_requested()) throw OperationCancelled();

    // Let the encoder take what is queued, then wait for it; the decoder may still be
    // ahead of us, so it is abandoned.
    composed.close();
    if (encoder.joinable()) encoder.join();
    decoded.abandon();
    if (decoder.joinable()) decoder.join();
    join.abandon = false;
    {
        std::lock_guard lock(errorMutex);
        if (error) std::rethrow_exception(error);
    }
    if (stop.stop_requested()) throw OperationCancelled();
    writer.finish();
}

}  // namespace reelwright
