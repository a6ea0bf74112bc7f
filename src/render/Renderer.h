#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <span>
#include <string>

#include "compose/CursorArt.h"
#include "edit/OutputTimeline.h"
#include "edit/Project.h"
#include "model/RecordingSession.h"
#include "model/RenderSettings.h"
#include "render/ExportChoices.h"

namespace reelwright {

/// Turns a recording into the finished movie: decodes the raw capture, composes every
/// output frame at a constant frame rate and encodes it in the chosen format
/// (`setChoices`; by default H.264, High, 20 Mbit/s, BT.709, in MPEG-4 at the settings' rate)
/// and, when click or key sounds are on or the recording has sound tracks, adds one sound
/// track (AAC in MPEG-4, Opus in WebM, none in a GIF): the recorded sound (`RecordedSound`)
/// with the synthesised clicks and keys over it.
///
/// Decoding, composing and encoding overlap on three threads; every output frame i (at
/// i / fps) shows the source picture `FrameSelector` picks for that time, exactly as in a
/// one-thread loop. The destination is only ever replaced by a complete movie: the movie is
/// written to a temporary file beside it and renamed over it at the end, so a failure or a
/// cancellation leaves an earlier file untouched. Every temporary file is deleted on every
/// path; those of a render killed outright are deleted by the next render
/// (`RenderTemporaries`). One renderer serves one export; `render` may run on any thread.
class Renderer {
public:
    /// Progress as a fraction from 0 to 1, called on the rendering thread.
    using Progress = std::function<void(double)>;

    /// The x264 preset of exports, chosen by measurement (bench/export.cpp): the fastest
    /// preset whose SSIM stays within 0.005 of "veryfast"'s on both typical screen work and
    /// dense scrolling text at 20 Mbit/s ("ultrafast" loses 0.05 on dense text).
    static constexpr const char* defaultPreset = "superfast";

    /// Copies the three values.
    Renderer(RecordingSession session, RenderSettings settings, CursorArt cursor);
    /// The edited output of `project`, in its look (`project.settings`). Copies the values.
    Renderer(RecordingSession session, Project project, CursorArt cursor);

    /// Renders to `to` (relative paths against the working directory), replacing a file
    /// there. Progress: 0 at the first frame, i / N at every tenth frame i, 1 when the file is
    /// complete. Throws `RenderError::noVideoTrack()` for a capture without video,
    /// `MediaError` when the capture can't be read or a file can't be written,
    /// `std::invalid_argument` for a recording without a size, and `OperationCancelled`
    /// once `stop` is requested, and with a project that keeps nothing
    /// `RenderError::nothingLeft(TimeMap::nothingLeftMessage)` before any file is made, (checked before every frame and while waiting). The calling
    /// thread, and the threads the export starts, run at a lower scheduling priority (niceness
    /// 10); the calling thread keeps it, since a process may not raise it back. With
    /// `followTyping`, the first export of a recording first reads its movie for the typing
    /// (`FollowedTyping::of`), which takes seconds before the first frame.
    void render(const std::filesystem::path& to, const Progress& progress, std::stop_token stop = {}) const;

    /// Number of output frames for a capture of `duration` seconds: the integer part of
    /// duration × fps, at least 1 (10.02 s at 60 fps gives 601).
    static std::int64_t frameCount(double duration, std::int64_t fps);

    /// The recording's folder, where the typing the camera follows (`settings.followTyping`)
    /// is kept between exports as "typing.json"; by default the movie's folder.
    void setRecordingFolder(std::filesystem::path folder) { folder_ = std::move(folder); }

    /// Exports as `choices` say: the frame (`ExportCanvas::frame`), the file's format and its
    /// frame rate, in place of the settings' `outputWidth` and `fps`. Without a call, the
    /// classic export of the settings; with the default choices and the default settings'
    /// 1920 and 60 the same file. Copies the value.
    void setChoices(const ExportChoices& choices) { choices_ = choices; }

    /// Another encoder preset (see `MovieWriterSettings::preset`), for measurements.
    void setEncoderPreset(std::string preset) { preset_ = std::move(preset); }

private:
    /// Throws when `destination` exists and is the recording's movie or not a regular file.
    void refuseDestination(const std::filesystem::path& destination) const;
    /// `edited`: the output's timeline, nothing for the recording as it is, whose camera then
    /// follows `typing` (at recording times).
    /// `settings`: the look at the file's frame rate.
    void renderVideo(const std::filesystem::path& target, const Progress& progress, std::stop_token stop,
                     const std::optional<OutputTimeline>& edited, std::span<const CameraPath::Typing> typing,
                     const RenderSettings& settings, const OutputFrame& frame, const ExportFormat& format,
                     double& duration) const;

    RecordingSession session_;
    RenderSettings settings_;
    CursorArt cursor_;
    std::optional<Project> project_;
    std::optional<std::string> preset_;  ///< none: the format's own
    std::optional<std::filesystem::path> folder_;
    std::optional<ExportChoices> choices_;
};

}  // namespace reelwright
