#pragma once

namespace reelwright::Application {

/// Runs the windowed application until the user quits: the one `AppModel` of the process
/// with the Qt desktop services, the main window, the floating recording toolbar and the
/// tray icon. `argc` and `argv` must outlive the call (Qt keeps them). Returns the exit
/// status: 0 after Quit, 1 when the windows could not be made.
int run(int& argc, char** argv);

}  // namespace reelwright::Application
