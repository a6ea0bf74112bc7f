/*
 * Keeps the chosen microphone and desktop sound, lists the available inputs, and shows live
 * levels. Listing and metering run on threads of their own, because the sound server may be slow;
 * they hand results back as queued calls, so the stored listing and levels are touched just on
 * this object's thread and need no lock. A changed choice is saved if there is a file for it,
 * announced, and restarts running meters. Failures become a problem text, an empty list or zero
 * levels.
 */
#include "app/SoundChoicesModel.h"

#include <QMetaObject>
#include <QVariantMap>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

#include "capture/SoundError.h"
#include "capture/SoundMeter.h"

namespace reelwright {

// The file is read through options_, not the moved-from parameter, so options_ has to be declared
// before choices_ in the class.
SoundChoicesModel::SoundChoicesModel(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)), choices_(SoundChoicesFile::read(options_.choicesFile)) {}

SoundChoicesModel::~SoundChoicesModel() = default;

QVariantList SoundChoicesModel::microphones() const {
    QVariantList list;
    for (const SoundSource& input : listing_.inputs)
        list.append(QVariantMap{{QStringLiteral("name"), QString::fromStdString(input.name)},
                                {QStringLiteral("description"), QString::fromStdString(input.description)}});
    return list;
}

QString SoundChoicesModel::microphoneLabel() const {
    if (choices_.microphone.empty()) return QStringLiteral("No microphone");
    for (const SoundSource& input : listing_.inputs)
        if (input.name == choices_.microphone) return QString::fromStdString(input.description);
    // Not listed (yet, or unplugged since): its name is all there is to show.
    return QString::fromStdString(choices_.microphone);
}

void SoundChoicesModel::setDesktopSound(bool on) {
    SoundChoicesFile::Choices next = choices_;
    next.desktopSound = on;
    setChoices(next);
}

void SoundChoicesModel::chooseMicrophone(const QString& name) {
    SoundChoicesFile::Choices next = choices_;
    next.microphone = name.toStdString();
    setChoices(next);
}

void SoundChoicesModel::setChoices(const SoundChoicesFile::Choices& choices) {
    // Without this, picking the current choice again would rewrite the file and restart the
    // meters.
    if (choices == choices_) return;
    choices_ = choices;
    if (!options_.choicesFile.empty()) {
        try {
            SoundChoicesFile::write(options_.choicesFile, choices_);
        } catch (const std::exception&) {
            // Not remembered this time; the choice itself holds for this run.
        }
    }
    emit choicesChanged();
    // Chosen while counting down: the meters follow the choice.
    if (metering_) {
        // Stopped first, because startMetering returns at once while metering_ is set; if no sound
        // is chosen any more, the meters stay stopped.
        stopMetering();
        startMetering();
    }
}

void SoundChoicesModel::refresh() {
    if (lister_.joinable()) lister_.join();  // one listing at a time; each is bounded by the timeout
    lister_ = std::jthread([this, timeout = options_.timeout] {
        std::optional<SoundSources::Listing> listing;
        QString problem;
        try {
            listing = SoundSources::list(timeout);
        } catch (const SoundError& e) {
            problem = e.kind() == SoundError::Kind::noServer ? QStringLiteral("No sound server")
                                                             : QStringLiteral("No sound server: ") + QString::fromStdString(e.what());
        } catch (const std::exception& e) {
            problem = QStringLiteral("No sound server: ") + QString::fromStdString(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, listing = std::move(listing), problem] {
                // A failed listing clears the earlier inputs; a successful one carries an empty
                // problem and so clears an earlier message.
                listing_ = listing.value_or(SoundSources::Listing{});
                serverProblem_ = problem;
                emit sourcesChanged();
                emit choicesChanged();  // the label may now have its description
            },
            Qt::QueuedConnection);
    });
}

RecordingFlow::Sound SoundChoicesModel::sound() const {
    RecordingFlow::Sound sound;
    // An empty name means no microphone, passed on as an unset value.
    if (!choices_.microphone.empty()) sound.microphone = choices_.microphone;
    sound.desktop = choices_.desktopSound;
    sound.settings.timeout = options_.timeout;
    return sound;
}

void SoundChoicesModel::startMetering() {
    const RecordingFlow::Sound chosen = sound();
    if (metering_ || !chosen.wanted()) return;
    metering_ = true;
    const int generation = ++meterGeneration_;
    meter_ = std::jthread([this, chosen, generation](std::stop_token stop) { meter(stop, chosen, generation); });
    emit meteringChanged();
}

void SoundChoicesModel::stopMetering() {
    if (!metering_) return;
    meter_ = {};  // asks it to stop and joins it
    metering_ = false;
    // Readings may still be queued after the join. If the run was generation 5, this makes it 6
    // and the next start 7, so a late reading marked 5 is dropped instead of overwriting the
    // zeros.
    ++meterGeneration_;
    showLevels(false, 0, 0);
    emit meteringChanged();
}

void SoundChoicesModel::meter(std::stop_token stop, const RecordingFlow::Sound& sound, int generation) {
    // Opened here, off the GUI thread: a server that is slow to answer never stalls the toolbar.
    std::unique_ptr<SoundMeter> microphone, desktop;
    try {
        // The sources are listed separately for each track, so a failure with one leaves the other
        // metered.
        const SoundSources::Listing listing = SoundSources::list(sound.settings.timeout);
        if (sound.microphone)
            if (const auto source = listing.find(*sound.microphone)) microphone = std::make_unique<SoundMeter>(*source, sound.settings.timeout);
    } catch (const std::exception&) {
        // Unmetered: the recording says what became of the track.
    }
    try {
        if (sound.desktop)
            if (const auto listing = SoundSources::list(sound.settings.timeout); listing.desktop)
                desktop = std::make_unique<SoundMeter>(*listing.desktop, sound.settings.timeout);
    } catch (const std::exception&) {
    }
    // Guards no shared data; the mutex is here because a condition variable needs a lock to wait
    // on.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    while (!stop.stop_requested()) {
        // A microphone that was not found or could not be opened reads as not live, at level 0.
        const bool live = microphone && !microphone->gone();
        const double mic = microphone ? microphone->level() : 0.0;
        const double out = desktop ? desktop->level() : 0.0;
        QMetaObject::invokeMethod(
            this,
            [this, generation, live, mic, out] {
                if (generation == meterGeneration_) showLevels(live, mic, out);
            },
            Qt::QueuedConnection);
        // The predicate is always false, so the wait ends when the interval passes or at once on a
        // stop request; a plain sleep would hold up the join in stopMetering.
        wake.wait_for(lock, stop, options_.levelInterval, [] { return false; });
    }
}

void SoundChoicesModel::showLevels(bool live, double microphone, double desktop) {
    // Unchanged readings emit nothing, which spares the view an update at each interval.
    if (live == microphoneLive_ && microphone == microphoneLevel_ && desktop == desktopLevel_) return;
    microphoneLive_ = live;
    microphoneLevel_ = microphone;
    desktopLevel_ = desktop;
    emit levelsChanged();
}

}  // namespace reelwright
