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
    }
    std::cerr << "reelwright: the windowed application is not part of this build; use --render <events.json> "
                 "<output.mp4> or --preview-frame <events.json> <seconds> <output.png>\n";
    return noWindowedApplication;
}

}  // namespace reelwright::Main

int main(int argc, char** argv) {
    return reelwright::Main::main(std::vector<std::string>(argv, argv + argc));
}
