#pragma once

#include <optional>
#include <span>
#include <vector>

#include "camera/CameraPath.h"
#include "edit/Project.h"
#include "edit/TimeMap.h"
#include "model/RecordingSession.h"

namespace reelwright {

/// A recording as an edited output plays it: the time map, and the recording's events and
/// the project's zooms moved onto the output's time axis, ready for a `CameraPath` (through
/// `FrameComposer`'s constructor with zooms) and for the click and key sounds. The camera is
/// then simulated over the time the viewer sees, so its springs carry it smoothly over a
/// cut instead of jumping to where the recording was after it.
///
/// Moving onto the output axis (`session`): a pointer sample, click or key press inside a cut
/// or outside the trim is dropped; one that is kept goes to `map.toOutput`. Each piece also
/// gets a pointer sample at both of its ends, interpolated from the recording's, so the
/// pointer at every output time u is the recording's pointer at `map.toRecording(u)` (the
/// pieces map linearly, which keeps linear interpolation). A pointer picture chosen inside a
/// cut is still the one in use after it (`map.toOutputAtOrAfter`).
///
/// A plain value; build it once per export. Any thread.
struct OutputTimeline {
    TimeMap map;
    RecordingSession session;            ///< the recording's events at output times
    std::vector<CameraPath::Zoom> zooms;  ///< the project's zooms at output times
    std::vector<CameraPath::Typing> typing;  ///< the typing the camera follows, at output times

    /// The output's length, seconds.
    double duration() const { return map.outputDuration(); }

    /// The timeline of `project` over `recording`, whose movie lasts `duration` seconds; nothing
    /// when the project changes no time and has no zooms of its own (the map is the identity
    /// and `project.zooms` is empty), so that such a project renders by the very path of a
    /// recording never edited. Automatic zooms are found on the recording's own timeline, as
    /// the editor shows them (`ProjectEdits::zooms`), and then moved onto the output's;
    /// `typing` (at recording times) opens automatic zooms there and is moved too.
    static std::optional<OutputTimeline> of(const Project& project, const RecordingSession& recording,
                                            double duration, std::span<const CameraPath::Typing> typing = {});

    /// `recording` with every time moved onto the output's axis as described above.
    static RecordingSession onOutput(const RecordingSession& recording, const TimeMap& map);

    /// The zooms at output times: each edge through `map.toOutputAtOrAfter`, so a zoom reaching
    /// into a cut ends (or starts) where the output resumes; a zoom wholly cut is dropped.
    /// A zoom that follows the pointer opens on its point and follows; a fixed one stays.
    static std::vector<CameraPath::Zoom> onOutput(std::span<const Zoom> zooms, const TimeMap& map);

    /// The typing at output times: a landing inside a cut or outside the trim is dropped, as a
    /// key press is; a run left without landings goes.
    static std::vector<CameraPath::Typing> onOutput(std::span<const CameraPath::Typing> typing, const TimeMap& map);
};

}  // namespace reelwright
