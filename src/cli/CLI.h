#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <stop_token>
#include <string_view>

#include "cli/ExportOptions.h"
#include "compose/CursorArt.h"
#include "recording/RecordingFlow.h"

/// The three command-line modes. Each does its work off the main thread and ends the
/// process: exactly one line on standard output ("Rendered …", "zoom segments: …",
/// "Recorded …" or "Error: …"), exit status 0 on success and 1 on any failure.
/// Where a mode reads a recording, `events` is its "events.json" (read as stored) or the
/// recording folder (opened as the application opens it: a folder left by a crash is
/// recovered first, and the folder's own "raw.mov" wins over the stored movie path).
namespace reelwright::CLI {

/// Whether a mode applies the edits of the recording's folder ("project.json" beside its
/// "events.json"): the command line's `--no-edits` ignores them.
enum class Edits { apply, ignore };

/// Whether the camera follows typing: as the look says (the project's `followTyping`, off
/// without edits) or always (the command line's `--follow-typing`).
enum class FollowTyping { asLook, always };

/// What a mode says on standard error when it applies a folder's edits.
inline constexpr std::string_view applyingEdits =
    "Applying your edits from project.json (use --no-edits to ignore them)";

/// Renders the recording described by `events` to `output`: with the default settings, or,
/// when its folder holds edits and `edits` applies them, as the project says (its cuts,
/// speeds, zooms and look; "Applying your edits …" on standard error). Edits that can't be
/// read fail the render ("Couldn't read your edits: …"; `--no-edits` renders without them).
/// While standard error is a terminal a progress bar is drawn there. An interrupt (SIGINT,
/// SIGTERM, SIGHUP) cancels the render like any other cancellation: temporary files are
/// deleted, the destination is left as it was, and the run ends with an "Error: " line, status 1.
/// `interrupted` (see `catchInterrupts`) cancels the render. Following typing, the first run
/// on a recording reads its movie for the typing first and keeps it in the folder.
/// `exporting` chooses the size, shape, rate, quality and codec; the format follows the
/// output's extension (.mp4, .webm, .gif), and another extension or an invalid value is an
/// error naming the valid ones before any file is made (`choicesFor`).
[[noreturn]] void render(const std::filesystem::path& events, const std::filesystem::path& output, CursorArt cursor,
                         Edits edits, FollowTyping typing, std::stop_token interrupted = {},
                         const ExportOptions& exporting = {});

/// Records the monitor under the pointer into the recording folder `folder` (created; a
/// folder that already holds a recording is refused) with the application's recording flow,
/// for `seconds` when given, else until an interrupt; an interrupt also ends a timed
/// recording early, and kept. Prints "Recorded <absolute folder>". `interrupted` (see
/// `catchInterrupts`) ends the recording. `sound` says which sound to record beside the
/// screen; a track that can't start or ends early is named on standard error with its reason
/// ("Sound: …"), and the recording goes on.
[[noreturn]] void record(const std::filesystem::path& folder, std::optional<double> seconds,
                         const RecordingFlow::Sound& sound, std::stop_token interrupted = {});

/// From now on SIGINT, SIGTERM and SIGHUP no longer end the process but set the returned
/// token. Call it first, before any thread is started (threads inherit the blocked signals).
/// With `forcedEnd`, a mode that has not ended 3 s after the interrupt (or at a second one)
/// is ended anyway: "Error: <forcedEnd>" and status 1, the partial files the mode had made
/// (a render's temporaries, a picture's partial file) deleted first. Without, the mode
/// decides when to end (a recording must finish writing its movie).
std::stop_token catchInterrupts(const char* forcedEnd = nullptr);

/// Rebuilds the description of the recording folder `folder` from its crash journal (for a
/// damaged "events.json", which is kept as "events.damaged.json"); prints "Rebuilt <file> …".
[[noreturn]] void rebuild(const std::filesystem::path& folder);

/// Composes the frame at `time` seconds as the editor's preview shows it (canvas 1280 wide,
/// up to 6 motion-blur sub-frames), writes it as PNG to `output` and prints the zoom
/// segments (those typing opens among them when it is followed). Edits apply as for
/// `render`; `time` and the segments are then output times.
/// REELWRIGHT_BACKGROUND (a picture) and REELWRIGHT_BLUR (0…1) change the backdrop.
/// `interrupted` ends it as it does a render: the picture's partial file is deleted and the
/// destination left as it was.
[[noreturn]] void previewFrame(const std::filesystem::path& events, double time, const std::filesystem::path& output,
                               CursorArt cursor, Edits edits, FollowTyping typing, std::stop_token interrupted = {});

/// `text` on one line: a control character (a newline in a folder's name or an argument) is
/// shown escaped, so that a failure is always exactly one line and can't forge another.
std::string oneLine(const std::string& text);

/// A whole decimal number in the C locale (an optional sign, no blanks, no unit), finite;
/// nothing otherwise. Reads the time of `--preview-frame` and REELWRIGHT_BLUR.
std::optional<double> parseNumber(std::string_view text);

/// The bodies of the two modes, run on the calling thread: write the one line to `out`
/// and return the exit status. `progress` (may be null) receives the progress bar, `notes`
/// the line saying that edits apply.
int runRender(const std::filesystem::path& events, const std::filesystem::path& output, const CursorArt& cursor,
              Edits edits, FollowTyping typing, std::ostream& out, std::ostream& notes, std::ostream* progress,
              std::stop_token stop = {}, const ExportOptions& exporting = {});
int runRecord(const std::filesystem::path& folder, std::optional<double> seconds, std::ostream& out,
              std::stop_token stop = {}, const RecordingFlow::Sound& sound = {}, std::ostream* notes = nullptr);
int runPreviewFrame(const std::filesystem::path& events, double time, const std::filesystem::path& output,
                    const CursorArt& cursor, Edits edits, FollowTyping typing, std::ostream& out,
                    std::ostream& notes, std::stop_token stop = {});
int runRebuild(const std::filesystem::path& folder, std::ostream& out);

}  // namespace reelwright::CLI
