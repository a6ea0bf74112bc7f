#pragma once

#include <QDateTime>
#include <QObject>

namespace reelwright {

/// What the shell's QML needs besides the model: the clock formats (kept in C++ where
/// they can be tested as plain functions) and facts about the desktop it runs on.
///
/// Threads: a GUI-thread object.
class ShellContext : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    /// The clock text of a recording started at `since`, read at `now`; 0:00 when `since`
    /// is invalid (not recording).
    Q_INVOKABLE QString clockText(const QDateTime& since, const QDateTime& now) const;
    /// Whether the pulsing recording dot is bright at `now`.
    Q_INVOKABLE bool dotBright(const QDateTime& since, const QDateTime& now) const;
};

}  // namespace reelwright
