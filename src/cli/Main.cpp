#include "cli/Main.h"

#include <iostream>
#include <optional>

#include <QByteArray>
#include <QtGlobal>

#include "app/Application.h"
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
    // Any other argument list is the windowed application's. Without a display Qt would
    // abort; say what can be done instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::cerr << "reelwright: no display to show the windowed application on; use --render <recording> "
                     "<output.mp4>, --preview-frame <recording> <seconds> <output.png> or --record <folder> [seconds]\n";
        return noWindowedApplication;
    }
    // On a Wayland desktop the windows run through XWayland: only there can the toolbar place
    // itself at the screen's top and stay above other windows (GNOME and KDE honour both).
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb"));
    // Qt keeps argc and argv for the application's whole life: they live here until it ends.
    std::vector<std::string> kept = arguments;
    std::vector<char*> argv;
    for (std::string& argument : kept) argv.push_back(argument.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(kept.size());
    return Application::run(argc, argv.data());
}

}  // namespace reelwright::Main

int main(int argc, char** argv) {
    return reelwright::Main::main(std::vector<std::string>(argv, argv + argc));
}
