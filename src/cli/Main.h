#pragma once

#include <string>
#include <vector>

namespace reelwright::Main {

/// Exit status when the arguments ask for the windowed application, which this build lacks.
constexpr int noWindowedApplication = 2;

/// Chooses the process's life from its arguments (element 0 is the executable):
/// `--render <events.json> <movie>` and `--preview-frame <events.json> <seconds> <png>`
/// run a command-line mode and end the process; any other list would start the windowed
/// application, which is not part of this build: one line on standard error, status 2.
int main(const std::vector<std::string>& arguments);

}  // namespace reelwright::Main
