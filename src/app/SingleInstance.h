#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace reelwright {

/// Keeps one windowed application per user: the first launch holds a lock and listens on a
/// local socket in the user's runtime folder; a later launch hands its request (the
/// recording to open, if any) to the running one and ends.
///
/// The socket is a control channel: it is private to the user (file mode), and a connection
/// whose peer runs as another user is dropped unread.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Role {
        primary,     ///< this process is the running instance and listens for requests
        handedOver,  ///< the running instance took the request; this process should end
        alone,       ///< an instance holds the lock but does not answer: run without listening
    };

    /// `folder` holds the lock and the socket; it should be private to the user.
    explicit SingleInstance(QString folder, QObject* parent = nullptr);
    ~SingleInstance() override;

    /// The user's runtime folder ($XDG_RUNTIME_DIR, else a private folder Qt makes).
    static QString defaultFolder();

    /// Becomes the running instance, or hands `request` to the one running. Call once.
    Role start(const QStringList& request);

    QString socketPath() const;

signals:
    /// A later launch's request, already answered; empty when it only asks to be brought forward.
    void requested(const QStringList& request);

private:
    bool handOver(const QStringList& request) const;
    void accept();

    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer server_;
};

/// What a launch asks the windowed application to open: for one positional argument (Qt's
/// own options already removed, element 0 the executable) that argument made absolute
/// against `workingFolder`, since the running instance may have another; otherwise nothing.
QStringList launchRequest(const QStringList& arguments, const QString& workingFolder);

}  // namespace reelwright
