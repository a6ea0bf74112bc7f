/*
 * Checks how a history of whole projects grows, steps back and forth, and merges. Each test starts
 * from version(0), feeds numbered projects to record, then compares what undo, redo and current
 * give with the number expected. Gesture tokens from beginGesture let several records share one
 * step, and the counts and labels show whether they did.
 */
#include "edit/EditHistory.h"

#include <gtest/gtest.h>

#include <vector>

namespace reelwright {
namespace {

/// Distinct projects: the n-th trims n tenths of a second off the start.
Project version(int n) {
    Project p;
    // Dividing by 10.0 keeps the fraction; with an integer 10, versions 0 to 9 would all be equal
    // and record would drop them as no change.
    p.trim.start = n / 10.0;
    return p;
}

TEST(EditHistory, UndoAndRedoRestoreEqualValues) {
    EditHistory history(version(0));
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.undoLabel(), "Undo");
    EXPECT_TRUE(history.record(version(1), "Trim Start"));
    EXPECT_TRUE(history.record(version(2), "Delete Piece"));
    EXPECT_TRUE(history.record(version(3), "Add Zoom"));
    EXPECT_EQ(history.undoLabel(), "Undo Add Zoom");

    for (const int expected : {2, 1, 0}) EXPECT_EQ(history.undo(), version(expected));
    EXPECT_EQ(history.undo(), version(0));  // nothing more to undo
    EXPECT_EQ(history.redoLabel(), "Redo Trim Start");
    for (const int expected : {1, 2, 3}) EXPECT_EQ(history.redo(), version(expected));
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.redoLabel(), "Redo");
    EXPECT_EQ(history.undoLabel(), "Undo Add Zoom");
}

TEST(EditHistory, ANewStepAfterUndoForgetsTheRedo) {
    EditHistory history(version(0));
    history.record(version(1), "Split");
    history.record(version(2), "Split");
    history.undo();
    history.record(version(5), "Delete Piece");
    EXPECT_FALSE(history.canRedo());
    EXPECT_EQ(history.undoCount(), 2u);
    EXPECT_EQ(history.undo(), version(1));
    EXPECT_EQ(history.redo(), version(5));
}

TEST(EditHistory, StepsThatChangeNothingAreNotKept) {
    EditHistory history(version(0));
    EXPECT_FALSE(history.record(version(0), "Trim Start"));
    EXPECT_FALSE(history.record(Edit::refused("There is no such piece.")));
    EXPECT_TRUE(history.record(ProjectEdits::trimStart(version(0), EditContext{10, 0, 0, {}, {}}, 4)));
    EXPECT_EQ(history.undoLabel(), "Undo Trim Start");
    EXPECT_EQ(history.undoCount(), 1u);
}

TEST(EditHistory, AGestureIsOneStep) {
    EditHistory history(version(0));
    history.record(version(1), "Split");
    const auto drag = history.beginGesture();
    for (const int n : {2, 3, 4}) history.record(version(n), "Change Zoom Level", drag);
    EXPECT_EQ(history.current(), version(4));
    // Three records under one token add a single step to the Split, and undo goes back to the
    // project before the drag, version(1).
    EXPECT_EQ(history.undoCount(), 2u);
    EXPECT_EQ(history.undoLabel(), "Undo Change Zoom Level");
    EXPECT_EQ(history.undo(), version(1));
    EXPECT_EQ(history.redo(), version(4));

    // A new gesture is a new step; so is the same gesture once undo has run.
    const auto next = history.beginGesture();
    EXPECT_NE(next, drag);
    history.record(version(5), "Move Zoom", next);
    EXPECT_EQ(history.undoCount(), 3u);
    history.undo();
    // The undo has closed the gesture, so version(6) opens a step on top of version(4) and
    // version(7) merges into it.
    history.record(version(6), "Move Zoom", next);
    history.record(version(7), "Move Zoom", next);
    EXPECT_EQ(history.undoCount(), 3u);
    EXPECT_EQ(history.undo(), version(4));
}

TEST(EditHistory, AGestureEndingWhereItBeganLeavesNoStep) {
    EditHistory history(version(0));
    const auto drag = history.beginGesture();
    history.record(version(1), "Move Zoom", drag);
    history.record(version(2), "Move Zoom", drag);
    // record still reports a change, since the current project goes from version(2) to version(0),
    // even though the merged step disappears.
    EXPECT_TRUE(history.record(version(0), "Move Zoom", drag));
    EXPECT_FALSE(history.canUndo());
    EXPECT_EQ(history.current(), version(0));
}

TEST(EditHistory, KeepsTheNewestHundredSteps) {
    EditHistory history(version(0));
    for (int n = 1; n <= 150; ++n) history.record(version(n), "Split");
    // Of 150 steps the oldest 50 are dropped, so undo can go back no further than version(50).
    EXPECT_EQ(history.undoCount(), 100u);
    while (history.canUndo()) history.undo();
    EXPECT_EQ(history.current(), version(50));
    EXPECT_EQ(history.redoCount(), 100u);
}

}  // namespace
}  // namespace reelwright
