#include "cli/Main.h"

#include <iostream>
#include <optional>

#include "cli/CLI.h"
#include "compose/CursorArt.h"

namespace reelwright::Main {

int main(const std::vector<std::string>& arguments) {
    if (arguments.size() == 5 && arguments[1] == "--preview-frame") {
        if (const auto time = CLI::parseNumber(arguments[3])) {
            // The pointer picture is made here, before the mode's task starts.
            CLI::previewFrame(arguments[2], *time, arguments[4], CursorArt::system());
        }
    } else if (arguments.size() == 4 && arguments[1] == "--render") {
        std::stop_token interrupted = CLI::catchInterrupts();
        CLI::render(arguments[2], arguments[3], CursorArt::system(), interrupted);
    } else if ((arguments.size() == 3 || arguments.size() == 4) && arguments[1] == "--record") {
        std::optional<double> seconds;
        if (arguments.size() == 4) seconds = CLI::parseNumber(arguments[3]);
        // A duration that is not a positive number makes the list one of no mode's.
        if (arguments.size() == 3 || (seconds && *seconds > 0)) {
            std::stop_token interrupted = CLI::catchInterrupts();
            CLI::record(arguments[2], seconds, interrupted);
        }
    }
    std::cerr << "reelwright: the windowed application is not part of this build; use --render <recording> "
                 "<output.mp4>, --preview-frame <recording> <seconds> <output.png> or --record <folder> [seconds]\n";
    return noWindowedApplication;
}

}  // namespace reelwright::Main

int main(int argc, char** argv) {
    return reelwright::Main::main(std::vector<std::string>(argv, argv + argc));
}
