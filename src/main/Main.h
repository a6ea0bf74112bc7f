#pragma once

#include <string>
#include <vector>

namespace reelwright::Main {

/// Exit status when the arguments ask for the windowed application but there is no display.
constexpr int noWindowedApplication = 2;

/// Chooses the process's life from its arguments (element 0 is the executable):
/// `--render [--no-edits] [--follow-typing] <recording> <movie>`, `--preview-frame
/// [--no-edits] [--follow-typing] <recording> <seconds> <png>` (options between the mode and
/// its arguments, in any order) and
/// `--record <folder> [seconds]` (a positive number) run a command-line mode and end the
/// process (a recording is its "events.json" or its folder); any other list runs the windowed
/// application and returns its exit status (without a display: one line on standard error, status 2).
int main(const std::vector<std::string>& arguments);

}  // namespace reelwright::Main
