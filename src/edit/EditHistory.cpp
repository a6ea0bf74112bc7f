/*
 * Keeps a row of whole projects and a cursor, `at_`, into it; undo and redo only move the cursor.
 * Recording drops what lies after the cursor and appends, or overwrites the newest project while
 * the same gesture continues. `growing_` is nonzero only while the cursor stands on the newest
 * step, and that is what makes overwriting the back correct.
 */
#include "edit/EditHistory.h"

#include <algorithm>

namespace reelwright {

EditHistory::EditHistory(Project initial, std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {
    projects_.push_back(std::move(initial));
}

bool EditHistory::record(Project next, std::string_view name, Gesture gesture) {
    if (gesture != 0 && gesture == growing_) {
        // Still the same drag: its one step now ends here.
        const bool changed = !(next == projects_.back());
        projects_.back() = std::move(next);
        // `at_` is at least 1 here, since a growing step has a project before it, even with a
        // limit of 1.
        if (projects_.back() == projects_[at_ - 1]) {
            projects_.pop_back();
            steps_.pop_back();
            --at_;
            growing_ = 0;
        }
        return changed;
    }
    growing_ = 0;
    if (next == current()) return false;
    // With four projects and `at_` at 1, projects 2 and 3 and steps 1 and 2 go.
    projects_.erase(projects_.begin() + std::ptrdiff_t(at_) + 1, projects_.end());
    steps_.erase(steps_.begin() + std::ptrdiff_t(at_), steps_.end());
    projects_.push_back(std::move(next));
    steps_.push_back({std::string(name), gesture});
    ++at_;
    growing_ = gesture;
    if (steps_.size() > limit_) {
        projects_.pop_front();
        steps_.pop_front();
        // The front left, so every index shifts down by one.
        --at_;
    }
    return true;
}

bool EditHistory::record(const Edit& edit, Gesture gesture) {
    return edit.ok() && record(edit.project(), edit.name(), gesture);
}

std::string EditHistory::undoLabel() const {
    return canUndo() ? "Undo " + steps_[at_ - 1].name : "Undo";
}

std::string EditHistory::redoLabel() const {
    return canRedo() ? "Redo " + steps_[at_].name : "Redo";
}

const Project& EditHistory::undo() {
    // Ends the gesture, so a later record with its id makes a new step.
    growing_ = 0;
    if (canUndo()) --at_;
    return current();
}

const Project& EditHistory::redo() {
    growing_ = 0;
    if (canRedo()) ++at_;
    return current();
}

}  // namespace reelwright
