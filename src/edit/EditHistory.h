#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "edit/Project.h"
#include "edit/ProjectEdits.h"

namespace reelwright {

/// Undo and redo over project values: the projects one after another, each step named by
/// the operation that made it ("Delete Piece"). A gesture (a slider or a handle dragged)
/// records many projects as one step: every `record` with the same gesture id, in a row,
/// replaces the step the first one made, and a drag that ends where it began leaves no step.
///
///     EditHistory history(project);
///     history.record(ProjectEdits::deletePiece(history.current(), context, 2));
///     const auto drag = history.beginGesture();
///     for (double level : {2.1, 2.4, 2.6})
///         history.record(ProjectEdits::setZoomLevel(history.current(), context, 0, level), drag);
///     history.undoLabel();  // "Undo Change Zoom Level"; one undo goes back to before the drag
///
/// Keeps the newest `limit` steps and forgets older ones. Not thread-safe: one owner (the
/// editor) uses it from one thread.
class EditHistory {
public:
    /// Names the steps of one gesture; 0 is none.
    using Gesture = std::uint64_t;

    static constexpr std::size_t defaultLimit = 100;

    explicit EditHistory(Project initial, std::size_t limit = defaultLimit);

    const Project& current() const { return projects_[at_]; }

    /// Makes `next` the current project as a step named `name`, forgetting what could be
    /// redone. A step that changes nothing is not kept. Returns whether the current project
    /// changed.
    bool record(Project next, std::string_view name, Gesture gesture = 0);
    /// The same for an operation's outcome; a refused edit records nothing.
    bool record(const Edit& edit, Gesture gesture = 0);

    /// A gesture id not used before.
    Gesture beginGesture() { return ++lastGesture_; }

    bool canUndo() const { return at_ > 0; }
    bool canRedo() const { return at_ + 1 < projects_.size(); }
    /// "Undo Delete Piece"; "Undo" when there is nothing to undo.
    std::string undoLabel() const;
    /// "Redo Delete Piece"; "Redo" when there is nothing to redo.
    std::string redoLabel() const;

    /// Steps back (forward) one step, when there is one; returns the current project.
    const Project& undo();
    const Project& redo();

    /// How many steps can be undone (redone).
    std::size_t undoCount() const { return at_; }
    std::size_t redoCount() const { return projects_.size() - 1 - at_; }

private:
    struct Step {
        std::string name;
        Gesture gesture;
    };
    /// projects_[i + 1] is what steps_[i] made of projects_[i].
    std::deque<Project> projects_;
    std::deque<Step> steps_;
    std::size_t at_ = 0;
    std::size_t limit_;
    Gesture lastGesture_ = 0;
    /// The gesture the newest step belongs to while it may still grow; 0 once undone.
    Gesture growing_ = 0;
};

}  // namespace reelwright
