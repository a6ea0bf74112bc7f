#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "capture/SoundSources.h"
#include "recording/RecordingFlow.h"
#include "recording/SoundChoicesFile.h"

namespace reelwright {

/// The toolbar's sound: which microphone (or none) and whether the desktop's sound is
/// recorded, the sources the server offers, and the live levels while counting down and
/// recording.
///
/// Only what the user chose is ever recorded or metered: nothing until they pick a
/// microphone or turn on the desktop's sound, and the choice is remembered between runs
/// (`SoundChoicesFile`). The sound server is asked off the GUI thread: `refresh` lists the
/// sources (the menu calls it as it opens), and a meter thread runs between `startMetering`
/// and `stopMetering`. Without a server the toolbar says so (`serverAvailable`,
/// `serverProblem`) and recordings go on without sound.
///
/// Threads: a GUI-thread object; its workers post their results to it and are joined
/// before it goes.
class SoundChoicesModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("the application model holds the one sound choice")
    /// False once a listing found no sound server; true until then.
    Q_PROPERTY(bool serverAvailable READ serverAvailable NOTIFY sourcesChanged)
    /// "No sound server" (with the reason after a colon), empty while there is one.
    Q_PROPERTY(QString serverProblem READ serverProblem NOTIFY sourcesChanged)
    /// The inputs to choose from, in the server's order: maps with "name" and "description".
    Q_PROPERTY(QVariantList microphones READ microphones NOTIFY sourcesChanged)
    /// The chosen microphone's source name; empty for none.
    Q_PROPERTY(QString microphone READ microphone NOTIFY choicesChanged)
    /// What the microphone button says: "No microphone", or the chosen one's description.
    Q_PROPERTY(QString microphoneLabel READ microphoneLabel NOTIFY choicesChanged)
    Q_PROPERTY(bool desktopSound READ desktopSound WRITE setDesktopSound NOTIFY choicesChanged)
    /// Whether the levels are being measured (counting down or recording with sound chosen).
    Q_PROPERTY(bool metering READ metering NOTIFY meteringChanged)
    /// The chosen microphone is open right now (metered while counting down, recorded while
    /// recording): the toolbar shows it red.
    Q_PROPERTY(bool microphoneLive READ microphoneLive NOTIFY levelsChanged)
    /// The levels, 0…1 of full scale; 0 when not metering.
    Q_PROPERTY(double microphoneLevel READ microphoneLevel NOTIFY levelsChanged)
    Q_PROPERTY(double desktopLevel READ desktopLevel NOTIFY levelsChanged)

public:
    struct Options {
        /// Where the choices are kept; empty: nowhere (every run starts with no sound).
        std::filesystem::path choicesFile;
        /// The longest wait for the sound server.
        std::chrono::milliseconds timeout{3000};
        /// Between two level readings.
        std::chrono::milliseconds levelInterval{50};
    };

    explicit SoundChoicesModel(Options options, QObject* parent = nullptr);
    ~SoundChoicesModel() override;

    bool serverAvailable() const { return serverProblem_.isEmpty(); }
    QString serverProblem() const { return serverProblem_; }
    QVariantList microphones() const;
    QString microphone() const { return QString::fromStdString(choices_.microphone); }
    QString microphoneLabel() const;
    bool desktopSound() const { return choices_.desktopSound; }
    void setDesktopSound(bool on);
    bool metering() const { return metering_; }
    bool microphoneLive() const { return microphoneLive_; }
    double microphoneLevel() const { return microphoneLevel_; }
    double desktopLevel() const { return desktopLevel_; }

    /// Asks the server for its sources again; `sourcesChanged` follows.
    Q_INVOKABLE void refresh();
    /// Chooses the microphone by its source name; empty: none.
    Q_INVOKABLE void chooseMicrophone(const QString& name);

    /// The sound to record as chosen now.
    RecordingFlow::Sound sound() const;
    /// Starts measuring the chosen sources' levels (does nothing when none is chosen or it
    /// runs already); `stopMetering` ends it.
    void startMetering();
    void stopMetering();

signals:
    void sourcesChanged();
    void choicesChanged();
    void meteringChanged();
    void levelsChanged();

private:
    void setChoices(const SoundChoicesFile::Choices& choices);
    void meter(std::stop_token stop, const RecordingFlow::Sound& sound, int generation);
    void showLevels(bool live, double microphone, double desktop);

    Options options_;
    SoundChoicesFile::Choices choices_;
    SoundSources::Listing listing_;
    QString serverProblem_;
    bool metering_ = false;
    bool microphoneLive_ = false;
    double microphoneLevel_ = 0, desktopLevel_ = 0;
    int meterGeneration_ = 0;  ///< levels posted by an earlier meter thread are dropped
    std::jthread lister_;
    std::jthread meter_;  // declared last: joined before the rest goes
};

}  // namespace reelwright
