#pragma once

namespace reelwright::LeakCheck {

/// In builds with AddressSanitizer, marks every library now loaded as never to be unloaded.
/// The GL driver stack (libglvnd, Mesa) unloads its drivers as the application closes; the
/// memory their globals still hold would then read as leaked, with no module to name it
/// by. Does nothing in other builds.
void keepLibrariesLoaded();

}  // namespace reelwright::LeakCheck
