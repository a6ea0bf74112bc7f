#include "app/ShellContext.h"

#include "app/ElapsedClock.h"

namespace reelwright {

namespace {

double secondsBetween(const QDateTime& since, const QDateTime& now) {
    if (!since.isValid() || !now.isValid()) return 0;
    return static_cast<double>(since.msecsTo(now)) / 1000.0;
}

}  // namespace

QString ShellContext::clockText(const QDateTime& since, const QDateTime& now) const {
    return elapsedClockText(secondsBetween(since, now));
}

bool ShellContext::dotBright(const QDateTime& since, const QDateTime& now) const {
    return elapsedDotBright(secondsBetween(since, now));
}

}  // namespace reelwright
