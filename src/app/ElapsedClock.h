#pragma once

#include <QString>

namespace reelwright {

/// The recording clock of the main window and the toolbar: the whole seconds of `seconds`
/// as "m:ss", minutes never wrapped into hours (0:07, 1:05, 60:00, 75:03). A time before
/// the start (a clock set back) reads 0:00.
QString elapsedClockText(double seconds);

/// The toolbar's recording dot pulses once a second: bright during the even half-seconds
/// elapsed, dim during the odd ones.
bool elapsedDotBright(double seconds);

}  // namespace reelwright
