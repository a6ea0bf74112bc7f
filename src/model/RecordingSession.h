#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace reelwright {

/// Coarse class of a pressed key; which key it was is never recorded.
/// `delete_` carries a trailing underscore only because `delete` is a keyword;
/// its text form in "events.json" is "delete".
enum class KeyKind { regular, space, enter, delete_ };

/// Text form of a key class as written in "events.json".
std::string_view keyKindText(KeyKind kind);

/// Pointer position at a time: seconds since the movie's first frame (negative
/// just before it), pixels of the movie frame from its top-left corner, y down.
struct CursorSample {
    double t = 0;
    double x = 0;
    double y = 0;
};

/// A mouse click, in the same units as `CursorSample`.
struct ClickEvent {
    double t = 0;
    double x = 0;
    double y = 0;
};

/// A key press: its time and class only.
struct KeyEvent {
    double t = 0;
    KeyKind kind = KeyKind::regular;
};

/// A picture the desktop drew the pointer with, from `t` on (seconds from the first frame):
/// Wayland screen casts send the real pointer's picture whenever it changes (an arrow, a
/// text beam, a hand). Not part of "events.json": the recording folder keeps the pictures
/// beside it ("pointers.json" and PNG files).
struct PointerPicture {
    double t = 0;
    int width = 0;   ///< pixels of the recording
    int height = 0;
    double hotX = 0;  ///< the hot spot in pixels from the picture's top-left corner
    double hotY = 0;
    /// Premultiplied B,G,R,A rows of `width` * 4 bytes; shared, never changed.
    std::shared_ptr<const std::vector<std::uint8_t>> bgra;
};

/// A sound track recorded beside the movie (narration from a microphone, or the desktop's
/// sound), as the description lists it. The files are named relative to the recording
/// folder; `origin` ties the track's timing file (host clock) to the movie's time axis. A
/// track that never started (no sound server, no such source) is listed with empty file
/// names and its reason, so the user can be told why there is no sound. A plain value.
struct RecordedSoundTrack {
    enum class Kind { microphone, desktop };
    /// How the track ended. `cutShort`: the recording was recovered after a crash, the track
    /// ends where its file does.
    enum class End { stopped, sourceGone, serverGone, writeFailed, notStarted, cutShort };

    Kind kind = Kind::microphone;
    std::string source;             ///< the sound server's name of the source; empty when unknown
    std::filesystem::path file;     ///< "<stem>.flac" in the recording folder; empty when not started
    std::filesystem::path timing;   ///< "<stem>.timing" beside it; empty when not started
    End end = End::stopped;
    std::string reason;             ///< for the user; empty when stopped normally
    double origin = 0;              ///< host clock seconds (HostClock) of the movie's first frame
    /// Where on the movie's time axis (seconds from its first frame) a track that ended by
    /// itself (its source or server gone, its file unwritable) stopped; nothing for a track
    /// that ran to the stop, never started, or was cut short by a crash.
    std::optional<double> endedEarly;

    bool playable() const { return !file.empty() && !timing.empty(); }
    friend bool operator==(const RecordedSoundTrack&, const RecordedSoundTrack&) = default;
};

/// Text forms as written in "events.json".
std::string_view soundKindText(RecordedSoundTrack::Kind kind);
std::string_view soundEndText(RecordedSoundTrack::End end);

/// The description of one recording, stored as "events.json" beside "raw.mov".
/// A plain value; copied freely.
struct RecordingSession {
    std::filesystem::path videoURL;  ///< the recorded movie, absolute (a file URL in the file)
    std::int64_t width = 0;          ///< movie frame width in pixels
    std::int64_t height = 0;         ///< movie frame height in pixels
    double pixelsPerPoint = 1;       ///< movie pixels per screen point
    std::vector<CursorSample> cursor;
    std::vector<ClickEvent> clicks;
    std::optional<std::vector<KeyEvent>> keys;  ///< absent in descriptions without key data
    /// The pointer's pictures in time order, where the desktop sent them; empty: the
    /// cursor theme's arrow throughout. Neither encoded nor decoded with the events.
    std::vector<PointerPicture> pointerPictures;
    /// The sound tracks recorded with the movie, started or not, in recording order
    /// ("soundTracks" in the file; absent there when empty, so older readers, which drop
    /// members they do not know, read the rest as before).
    std::vector<RecordedSoundTrack> soundTracks;

    /// The range of `pixelsPerPoint` a description may give: HiDPI desktops scale by up to 4,
    /// and a value far outside would draw the pointer (and size every motion threshold)
    /// out of all proportion to the movie.
    static constexpr double minPixelsPerPoint = 0.125;
    static constexpr double maxPixelsPerPoint = 8;

    /// The pretty-printed "events.json" document. Doubles are written in their
    /// shortest round-tripping form. Throws std::invalid_argument naming the key
    /// when a number is not finite: such a value is never written.
    std::string encode() const;

    /// Receives a document's text piece by piece, in order.
    using Sink = std::function<void(std::string_view)>;
    /// The same document handed to `sink` in pieces of about a megabyte, so that a long
    /// recording's text never stands whole in memory. Throws as `encode` does, possibly after
    /// some pieces were handed over.
    void encode(const Sink& sink) const;

    /// Decodes an "events.json" document. Throws `SessionDecodeError` naming the
    /// offending key (e.g. "clicks[3].t") on any violation; never yields a partial session.
    static RecordingSession decode(std::string_view json);

    /// Reads and decodes a file. Throws `SessionDecodeError`, or
    /// std::runtime_error with the system's message when the file can't be read.
    static RecordingSession load(const std::filesystem::path& eventsFile);

    /// Encodes and writes the file, replacing an existing one atomically (`AtomicFile::write`):
    /// on failure the earlier file is left as it was. Throws on failure.
    void save(const std::filesystem::path& eventsFile) const;
};

/// A document that is not a valid recording description; `what()` names the key.
class SessionDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace reelwright
