#include "main/Main.h"

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "app/Application.h"
#include "cli/CLI.h"
#include "cli/ModeOptions.h"
#include "compose/CursorArt.h"

namespace reelwright::Main {

namespace {

constexpr const char* usage =
    "Usage:\n"
    "  reelwright [recording]                              open the editor (on a recording folder or its events.json)\n"
    "  reelwright --render <recording> <output.mp4>        export a recording (with its edits, if it has any);\n"
    "                                                      the output's name gives the format: .mp4 (H.264 and\n"
    "                                                      AAC), .webm (VP9 and Opus) or .gif (no sound)\n"
    "  reelwright --preview-frame <recording> <seconds> <output.png>\n"
    "                                                      compose one frame as the editor's preview shows it\n"
    "      --render and --preview-frame take options before the recording:\n"
    "        --no-edits                                    ignore the recording's edits (project.json)\n"
    "        --follow-typing                               the camera follows typing found in the movie\n"
    "      and --render:\n"
    "        --size original|2160p|1440p|1080p|720p|480p   the frame's size (1080p)\n"
    "        --shape auto|16:9|9:16|1:1|4:3                its shape (auto: the recording's; 9:16 and 1:1\n"
    "                                                      follow the pointer through a crop of the screen)\n"
    "        --fps 60|30                                   frames per second (a GIF: 10|15|20|25|30, 15)\n"
    "        --quality standard|high|small                 20 Mbit/s, 40 Mbit/s or constant quality\n"
    "                                                      (a GIF: 720, 960 or 480 pixels wide at most)\n"
    "        --codec h264|hevc|vp9|av1                     h264 or hevc in .mp4, vp9 or av1 in .webm\n"
    "        --encoder software|gpu                        gpu: H.264 on the graphics card (VAAPI) where a\n"
    "                                                      render node opens, else in software\n"
    "  reelwright --record [sound] <folder> [seconds]      record the monitor under the pointer (until Ctrl-C)\n"
    "      sound, before the folder:\n"
    "        --mic <source|default>                        record narration from a sound source (by its name;\n"
    "                                                      default: the sound server's default input)\n"
    "        --desktop-sound                               record what the desktop plays\n"
    "  reelwright --rebuild <folder>                       rebuild a damaged events.json from the crash journal\n"
    "  reelwright --help | --version\n";

/// Whether an environment variable is unset or empty.
bool unset(const char* name) {
    const char* value = std::getenv(name);
    return !value || !*value;
}

/// Qt's own options, which the windowed application takes (with one dash or two).
bool isToolkitOption(std::string_view argument) {
    if (argument.rfind("--", 0) == 0) argument.remove_prefix(1);
    for (std::string_view option : {"-platform", "-platformpluginpath", "-platformtheme", "-plugin", "-qmljsdebugger",
                                    "-qwindowgeometry", "-qwindowicon", "-qwindowtitle", "-reverse", "-session",
                                    "-style", "-stylesheet", "-display", "-geometry", "-name", "-title", "-visual",
                                    "-sync", "-nograb", "-dograb"})
        if (argument == option || argument.rfind(std::string(option) + "=", 0) == 0) return true;
    return false;
}

/// Takes the sound options that follow `--record` out of `arguments`; nothing when one is
/// given without its source.
std::optional<RecordingFlow::Sound> takeSoundOptions(std::vector<std::string>& arguments) {
    RecordingFlow::Sound sound;
    if (arguments.size() < 2 || arguments[1] != "--record") return sound;
    while (arguments.size() > 2) {
        if (arguments[2] == "--desktop-sound") {
            sound.desktop = true;
            arguments.erase(arguments.begin() + 2);
        } else if (arguments[2] == "--mic" || arguments[2] == "--microphone") {  // the longer name of older versions
            if (arguments.size() < 4) return std::nullopt;
            sound.microphone = arguments[3] == "default" ? std::string() : arguments[3];
            arguments.erase(arguments.begin() + 2, arguments.begin() + 4);
        } else {
            break;
        }
    }
    return sound;
}

}  // namespace

int main(const std::vector<std::string>& given) {
    std::vector<std::string> arguments = given;
    const CLI::ModeOptions options = CLI::takeModeOptions(arguments);
    const auto [edits, typing] = std::pair{options.edits, options.typing};
    const std::optional<RecordingFlow::Sound> sound = takeSoundOptions(arguments);
    if (arguments.size() >= 2 && (arguments[1] == "--help" || arguments[1] == "-h")) {
        std::cout << usage << std::flush;
        return 0;
    }
    if (arguments.size() >= 2 && arguments[1] == "--version") {
        std::cout << "reelwright " << REELWRIGHT_VERSION << "\n" << std::flush;
        return 0;
    }
    if (arguments.size() == 3 && arguments[1] == "--rebuild") CLI::rebuild(arguments[2]);
    if (arguments.size() == 5 && arguments[1] == "--preview-frame") {
        if (const auto time = CLI::parseNumber(arguments[3])) {
            std::stop_token interrupted = CLI::catchInterrupts("the preview frame was interrupted");
            // The pointer picture is made here, before the mode's task starts.
            CLI::previewFrame(arguments[2], *time, arguments[4], CursorArt::system(), edits, typing, interrupted);
        }
    } else if (arguments.size() == 4 && arguments[1] == "--render") {
        std::stop_token interrupted = CLI::catchInterrupts("the render was interrupted");
        CLI::render(arguments[2], arguments[3], CursorArt::system(), edits, typing, interrupted, options.exporting);
    } else if ((arguments.size() == 3 || arguments.size() == 4) && arguments[1] == "--record") {
        std::optional<double> seconds;
        if (arguments.size() == 4) seconds = CLI::parseNumber(arguments[3]);
        // A duration that is not a positive number makes the list one of no mode's.
        if (sound && (arguments.size() == 3 || (seconds && *seconds > 0))) {
            std::stop_token interrupted = CLI::catchInterrupts();
            CLI::record(arguments[2], seconds, *sound, interrupted);
        }
    }
    // A mode's name with the wrong arguments is a mistake to name, not a recording to open.
    if (arguments.size() >= 2) {
        for (const auto& [mode, form] : {std::pair{"--render", "[options] <recording> <output>"},
                                         std::pair{"--preview-frame",
                                                   "[--no-edits] [--follow-typing] <recording> <seconds> <output.png>"},
                                         std::pair{"--record", "[--mic <source|default>] [--desktop-sound] <folder> [seconds, a positive number]"},
                                         std::pair{"--rebuild", "<folder>"}}) {
            if (arguments[1] == mode) {
                std::cout << "Error: " << mode << " takes " << form << " (reelwright --help lists what it takes)\n"
                          << std::flush;
                return 1;
            }
        }
    }
    // An option of no mode never reaches the windowed application (nor a running instance,
    // which would take it for a recording to open); a file that happens to start with a dash does.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        std::error_code ec;
        if (argument.size() > 1 && argument[0] == '-' && !isToolkitOption(argument) &&
            !std::filesystem::exists(argument, ec)) {
            std::cout << "Error: unknown option \"" << CLI::oneLine(argument)
                      << "\" (reelwright --help lists what it takes)\n"
                      << std::flush;
            return 1;
        }
    }
    // Any other argument list is the windowed application's. Without a display Qt would
    // abort; say what can be done instead.
    if (unset("DISPLAY") && unset("WAYLAND_DISPLAY") && unset("QT_QPA_PLATFORM")) {
        std::cerr << "reelwright: no display to show the windowed application on; use --render <recording> "
                     "<output.mp4>, --preview-frame <recording> <seconds> <output.png> or --record <folder> [seconds]\n";
        return noWindowedApplication;
    }
    // On a Wayland desktop the windows run through XWayland: only there can the toolbar place
    // itself at the screen's top and stay above other windows (GNOME and KDE honour both).
    if (!unset("WAYLAND_DISPLAY") && !unset("DISPLAY") && unset("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Qt keeps argc and argv for the application's whole life: they live here until it ends.
    std::vector<std::string> kept = given;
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
