#pragma once

#include <string>
#include <vector>

namespace reelwright::Main {

/// Exit status when the arguments ask for the windowed application, which this build lacks.
constexpr int noWindowedApplication = 2;

/// Chooses the process's life from its arguments (element 0 is the executable):
/// `--render <recording> <movie>`, `--preview-frame <recording> <seconds> <png>` and
/// `--record <folder> [seconds]` (a positive number) run a command-line mode and end the
/// process (a recording is its "events.json" or its folder); any other list would start the windowed
/// application, which is not part of this build: one line on standard error, status 2.
int main(const std::vector<std::string>& arguments);

}  // namespace reelwright::Main
