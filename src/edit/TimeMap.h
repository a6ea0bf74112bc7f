#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "edit/Project.h"

namespace reelwright {

/// The relation between output time (what the exported movie and the preview play) and
/// recording time (what the movie on disk holds) that a project's trim, cuts, splits and
/// speeds make. One map serves preview, export and the command line alike.
///
/// The output is the kept pieces back to back: piece i covers the recording seconds
/// [recordingStart, recordingEnd] and plays them at `speed`, from `outputStart` on. Pieces
/// are in recording order, do not overlap, and each starts in the output where the one
/// before ends, so the map is continuous and increasing. Example: a 10 s recording with the
/// cut [2, 4] and 2x over [6, 10] gives the pieces
///     [0, 2] at 1x from 0,  [4, 6] at 1x from 2,  [6, 10] at 2x from 4;
/// output 5 s is recording 8 s, and the output lasts 6 s.
///
/// Built once from the project, immutable afterwards, any thread. Lookups take logarithmic
/// time in the number of pieces.
class TimeMap {
public:
    struct Piece {
        double recordingStart = 0;  ///< seconds of the recording
        double recordingEnd = 0;    ///< > recordingStart
        Speed speed = Speed::x1;
        double outputStart = 0;     ///< seconds of the output
        friend bool operator==(const Piece&, const Piece&) = default;
    };

    /// What a caller says when the map keeps nothing (`keepsNothing()`).
    static constexpr std::string_view nothingLeftMessage =
        "Nothing left to export: every part of the recording is cut.";

    /// The map of `project` over a recording of `duration` seconds. Every range is taken
    /// within [0, duration]; overlapping cuts count as their union; where speed ranges
    /// overlap the later one in the list wins. A non-finite or negative duration is 0.
    TimeMap(const Project& project, double duration);

    /// The kept pieces in order; empty when everything is cut.
    std::span<const Piece> pieces() const { return pieces_; }

    /// Seconds the output lasts: each piece's length divided by its speed factor, summed.
    double outputDuration() const { return outputDuration_; }

    bool keepsNothing() const { return pieces_.empty(); }

    /// Whether the map is the identity over the whole recording: nothing trimmed, cut or
    /// sped up. A recording never edited has such a map.
    bool isIdentity() const;

    /// The recording time shown at `outputTime`, which is clamped to [0, outputDuration()].
    /// Where one piece ends and the next begins the answer is the later piece's start (the
    /// frame after a cut is the one shown). 0 when nothing is kept.
    double toRecording(double outputTime) const;

    /// The output time at which `recordingTime` plays, nothing when that moment is not kept
    /// (inside a cut or outside the trim). A piece's end points both count as kept, so the
    /// edge of a cut maps to the output time where its two neighbours meet.
    std::optional<double> toOutput(double recordingTime) const;

    /// The output time of `recordingTime` or, when that moment is not kept, of the next kept
    /// moment: a time inside a cut maps to where the output resumes after it, a time after
    /// the last kept moment to outputDuration(). Total.
    double toOutputAtOrAfter(double recordingTime) const;

    /// The index of the piece that plays at `outputTime` (clamped as in `toRecording`);
    /// nothing when nothing is kept.
    std::optional<std::size_t> pieceAtOutput(double outputTime) const;

    /// The index of the piece holding `recordingTime`, the later one at a shared edge;
    /// nothing when the moment is not kept.
    std::optional<std::size_t> pieceAtRecording(double recordingTime) const;

    /// The output time where piece `index` ends.
    double outputEnd(std::size_t index) const;

private:
    std::vector<Piece> pieces_;
    double outputDuration_ = 0;
    double duration_ = 0;
};

}  // namespace reelwright
