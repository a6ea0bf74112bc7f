#include "recording/RecordingFlow.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>

#include "capture/HostClock.h"
#include "capture/RecorderError.h"
#include "capture/SoundError.h"
#include "capture/SoundSources.h"
#include "recording/MakeSession.h"
#include "recording/PointerPictureFiles.h"
#include "recording/RecordingFolders.h"
#include "recording/RecordingRecovery.h"
#include "recording/SoundTrackFiles.h"
#include "typing/DamageTyping.h"
#include "typing/TypingCache.h"

namespace reelwright {

namespace fs = std::filesystem;

RecordingFlow::RecordingFlow() : RecordingFlow(Options{}) {}

RecordingFlow::RecordingFlow(Options options)
    : options_(std::move(options)), backend_(options_.backend.value_or(CaptureBackends::current())) {
    CaptureDevices devices = CaptureBackends::make(
        backend_, options_.recorder, options_.tracker,
        options_.restoreTokenFile.empty() ? CaptureBackends::defaultRestoreTokenFile() : options_.restoreTokenFile);
    recorder_ = std::move(devices.recorder);
    tracker_ = std::move(devices.tracker);
    cursor_ = std::move(devices.cursor);
}

RecordingFlow::~RecordingFlow() { endJournal(); }

std::optional<fs::path> RecordingFlow::folder() const {
    std::lock_guard lock(folderMutex_);
    return folder_;
}

void RecordingFlow::start(const fs::path& where) {
    if (running_) throw std::logic_error("A recording is already running.");
    const fs::path folder = fs::absolute(where).lexically_normal();
    {
        std::lock_guard lock(folderMutex_);
        folder_ = folder;
    }
    std::error_code ec;
    const bool folderWasThere = fs::exists(folder, ec);
    fs::create_directories(folder, ec);
    if (ec || !fs::is_directory(folder)) {
        throw std::runtime_error("Could not create the folder " + folder.string() + ": " +
                                 (ec ? ec.message() : std::string("a file of that name is in the way")));
    }

    const fs::path movie = folder / RecordingFolders::movieName;
    try {
        recorder_->start(movie);
    } catch (const RecorderError& e) {
        // A declined screen share is the desktop's permission answer: as with a refused
        // permission, no folder is left behind. Other failures leave what was made in place.
        // remove() takes the folder only while it is empty.
        if (e.kind() == RecorderError::Kind::permissionDenied) {
            std::error_code ignored;
            fs::remove(movie, ignored);
            if (!folderWasThere) fs::remove(folder, ignored);
        }
        throw;
    }
    const double startedAt = HostClock::now();
    // The first frame's time is exact only while it is the only frame written: look at
    // once, before the tracker's setup takes its milliseconds.
    const RecordingJournal::FramePoint early = settledFramePoint();
    // Nothing was recorded for the user yet: a later failure takes back what was made.
    auto undo = [&] {
        try {
            recorder_->stop();
        } catch (const std::exception&) {
        }
        journal_.reset();
        std::error_code ignored;
        fs::remove(movie, ignored);
        fs::remove(folder / RecordingFolders::journalName, ignored);
        sounds_.clear();
        for (const fs::path& file : SoundTrackFiles::all(folder)) fs::remove(file, ignored);
    };
    startSound(folder);
    try {
        journal_ = std::make_unique<RecordingJournal>(folder / RecordingFolders::journalName, recorder_->screenFrame(),
                                                      1.0, startedAt);
        for (const SoundTake& take : sounds_)
            if (!take.recorder) journal_->soundNotStarted(take.kind, take.source, take.reason);
        tracker_->start();
    } catch (...) {
        undo();
        throw;
    }
    written_ = {recorder_->screenFrame(), 1.0, startedAt, std::nullopt, {}, {}, 0, {}, {}};
    eventsWritten_ = 0;
    lastFrames_ = 0;
    noteFrames(early);
    try {
        journalStep();
    } catch (const std::exception&) {
    }
    running_ = true;
    journalThread_ = std::jthread([this](std::stop_token stop) { journalLoop(stop); });
}

void RecordingFlow::startSound(const fs::path& folder) {
    sounds_.clear();
    const Sound& wanted = options_.sound;
    if (!wanted.wanted()) return;
    if (wanted.microphone) sounds_.push_back({RecordedSoundTrack::Kind::microphone, *wanted.microphone, nullptr, {}});
    if (wanted.desktop) sounds_.push_back({RecordedSoundTrack::Kind::desktop, {}, nullptr, {}});
    SoundSources::Listing listing;
    try {
        listing = SoundSources::list(wanted.settings.timeout);
    } catch (const std::exception& e) {
        // No sound server: the screen is recorded all the same, and the reason kept.
        for (SoundTake& take : sounds_) take.reason = e.what();
        return;
    }
    for (SoundTake& take : sounds_) {
        std::optional<SoundSource> source;
        if (take.kind == RecordedSoundTrack::Kind::desktop) {
            source = listing.desktop;
            if (!source) take.reason = "The sound server has no output whose sound could be recorded.";
        } else {
            if (take.source.empty()) take.source = listing.defaultInput;
            if (!take.source.empty()) source = listing.find(take.source);
            if (take.source.empty()) take.reason = "The sound server has no microphone.";
            else if (!source) take.reason = SoundError::noSuchSource(take.source).what();
        }
        if (!source) continue;
        take.source = source->name;
        try {
            take.recorder = std::make_unique<SoundRecorder>(*source, folder,
                                                            SoundTrackFiles::stem(take.kind), wanted.settings);
        } catch (const std::exception& e) {
            take.reason = e.what();
        }
    }
}

std::vector<RecordedSoundTrack> RecordingFlow::stopSound(double origin) {
    std::vector<RecordedSoundTrack> tracks;
    soundSamplesLost_ = 0;
    for (SoundTake& take : sounds_) {
        if (!take.recorder) {
            tracks.push_back(SoundTrackFiles::notStarted(take.kind, take.source, take.reason));
            continue;
        }
        try {
            const SoundRecorder::Track track = take.recorder->stop();
            soundSamplesLost_ += track.lostSamples;
            tracks.push_back(SoundTrackFiles::finished(take.kind, take.source, track, origin));
        } catch (const std::exception& e) {
            tracks.push_back(SoundTrackFiles::notStarted(take.kind, take.source, e.what()));
        }
        take.recorder.reset();
    }
    sounds_.clear();
    return tracks;
}

std::vector<RecordedSoundTrack> RecordingFlow::soundProblems() const {
    std::vector<RecordedSoundTrack> problems;
    for (const SoundTake& take : sounds_) {
        if (!take.recorder) {
            problems.push_back(SoundTrackFiles::notStarted(take.kind, take.source, take.reason));
        } else if (const auto end = take.recorder->ended()) {
            SoundRecorder::Track ended;
            ended.end = *end;
            RecordedSoundTrack entry = SoundTrackFiles::finished(take.kind, take.source, ended, 0);
            entry.file.clear();
            entry.timing.clear();
            problems.push_back(std::move(entry));
        }
    }
    return problems;
}

RecordingJournal::FramePoint RecordingFlow::settledFramePoint() const {
    // Two readings that agree: the recorder's frame count and its time are not read as one.
    const ScreenRecorder::Health h = recorder_->health();
    const ScreenRecorder::Health again = recorder_->health();
    if (h.framesWritten != again.framesWritten || h.lastFrameTime != again.lastFrameTime || !h.lastFrameTime)
        return {};
    return {h.framesWritten, *h.lastFrameTime};
}

void RecordingFlow::noteFrames(const RecordingJournal::FramePoint& point) {
    if (point.frames == 0 || point.frames == lastFrames_) return;
    if (point.frames == 1 && !written_.firstFrameHostTime) {
        written_.firstFrameHostTime = point.hostTime;
        journal_->firstFrame(point.hostTime);
    }
    written_.framePoints.push_back(point);
    journal_->framePoint(point);
    lastFrames_ = point.frames;
}

void RecordingFlow::noteSoundEnds() {
    for (SoundTake& take : sounds_) {
        if (!take.recorder || take.endJournaled) continue;
        const auto ending = take.recorder->ending();
        if (!ending || ending->end == SoundRecorder::End::stopped) continue;
        journal_->soundEnded({take.kind, SoundTrackFiles::endOf(ending->end), ending->lastSampleTime, ending->reason});
        take.endJournaled = true;
    }
}

void RecordingFlow::journalStep() {
    noteFrames(settledFramePoint());
    noteSoundEnds();
    std::vector<InputTracker::RawEvent> events = tracker_->eventsFrom(eventsWritten_);
    eventsWritten_ += events.size();
    journal_->append(events);
    journal_->flush();
}

void RecordingFlow::journalLoop(std::stop_token stop) {
    while (!stop.stop_requested()) {
        try {
            journalStep();
        } catch (const std::exception&) {
            // A full disk: what is queued is written at the next try; the recorder reports
            // its own failure to write the movie.
        }
        // Watched closely until the first frame's time is known, since it is exact only
        // while the recorder has written a single frame (after that, frame points serve).
        const double wait = written_.firstFrameHostTime || lastFrames_ > 1 ? options_.journalInterval : 0.005;
        std::unique_lock lock(wakeMutex_);
        wake_.wait_for(lock, stop, std::chrono::duration<double>(wait), [] { return false; });
    }
}

void RecordingFlow::endJournal() {
    if (!journalThread_.joinable()) return;
    journalThread_.request_stop();
    journalThread_.join();
    try {
        journalStep();
    } catch (const std::exception&) {
    }
}

RecordingFlow::Finished RecordingFlow::stop(double keysUntil) {
    if (!running_) throw std::logic_error("No recording is running.");
    endJournal();
    std::vector<InputTracker::RawEvent> events = tracker_->stop();
    std::erase_if(events, [&](const InputTracker::RawEvent& e) {
        return e.kind == InputTracker::Kind::key && e.time >= keysUntil;
    });
    const fs::path folder = *this->folder();
    const fs::path journalFile = folder / RecordingFolders::journalName;
    const fs::path movie = folder / RecordingFolders::movieName;
    std::error_code ignored;
    running_ = false;

    // The movie's file stays open while recording, so deleting the folder (or the movie)
    // goes unnoticed by the writer: tell the user here, once, and write nothing that would
    // recreate the folder or describe a movie that is gone.
    auto failIfDeleted = [&] {
        if (fs::exists(movie, ignored)) return;
        journal_.reset();
        fs::remove(journalFile, ignored);
        throw std::runtime_error("The recording was lost: " + movie.string() + " was deleted while recording.");
    };
    // The sound ends with the screen; its tracks are timed from the first frame below.
    std::vector<RecordedSoundTrack> sound = stopSound(0);
    auto timedSound = [&](double origin) {
        for (RecordedSoundTrack& track : sound) {
            if (!track.playable()) continue;
            track.origin = origin;
            // Taken on the host clock (origin 0) until the first frame's time is known.
            if (track.endedEarly) track.endedEarly = std::max(0.0, *track.endedEarly - origin);
        }
        return sound;
    };
    ScreenRecorder::Result result;
    try {
        result = recorder_->stop();
    } catch (const RecorderError& e) {
        if (e.kind() == RecorderError::Kind::writerFailed) {
            failIfDeleted();
            // Whatever the movie's fragments hold can still be opened.
            try {
                RecordingJournal::Contents contents = written_;
                contents.events = events;
                RecordingSession partial = RecordingRecovery::sessionFrom(contents, movie);
                // The tracks the folder holds were timed there from the same first frame.
                const auto timed = std::find_if(partial.soundTracks.begin(), partial.soundTracks.end(),
                                                [](const RecordedSoundTrack& t) { return t.playable(); });
                partial.soundTracks = timedSound(timed == partial.soundTracks.end() ? 0 : timed->origin);
                partial.save(folder / RecordingFolders::eventsName);
                journal_.reset();
                fs::remove(journalFile, ignored);
            } catch (const std::exception&) {
                // Left with its journal, for a recovery at a later start.
            }
        } else {
            journal_.reset();
            fs::remove(journalFile, ignored);  // no movie: nothing to recover
        }
        journal_.reset();
        throw;
    }

    failIfDeleted();
    RecordingSession session = makeSession(result, recorder_->screenFrame(), events);
    session.soundTracks = timedSound(result.firstFrameHostTime);
    journal_.reset();
    session.save(folder / RecordingFolders::eventsName);  // on failure the journal stays
    fs::remove(journalFile, ignored);
    session.pointerPictures = pointerPictures(result.firstFrameHostTime);
    try {
        PointerPictureFiles::save(folder, session.pointerPictures);
    } catch (const std::exception&) {
        session.pointerPictures.clear();  // the theme's arrow, as where the desktop sends none
    }
    if (const std::optional<ScreenDamage> damage = recorder_->takeDamage())
        saveTypingFromDamage(session, *damage, result.firstFrameHostTime, folder);
    return {std::move(session), folder, soundSamplesLost_};
}

void RecordingFlow::saveTypingFromDamage(const RecordingSession& session, const ScreenDamage& damage,
                                         double firstFrameHostTime, const fs::path& folder) {
    if (!session.keys || session.keys->empty()) return;
    // Where the presses landed, told by the damage the server reported: the editor's camera
    // then follows typing without reading the movie again.
    const auto movie = TypingCache::signatureOf(session.videoURL);
    if (!movie) return;
    const std::vector<TypingSpot> spots = DamageTyping::spots(damage, *session.keys, firstFrameHostTime, session.width,
                                                              session.height, session.pixelsPerPoint);
    // Damage that tells too little (a toolkit redrawing whole widgets) leaves it to the frames.
    if (!DamageTyping::telling(spots)) return;
    try {
        TypingCache::save(folder, *movie, spots);
    } catch (const std::exception&) {
        // Not kept: the typing is then found from the movie when it is followed.
    }
}

std::vector<PointerPicture> RecordingFlow::pointerPictures(double firstFrameHostTime) const {
    std::vector<PointerPicture> out;
    if (!cursor_) return out;
    // Pictures come in stream pixels, which are the recording's pixels.
    std::map<const CursorFeed::Picture*, std::shared_ptr<const std::vector<std::uint8_t>>> pixels;
    for (const CursorFeed::PictureChange& change : cursor_->pictureChanges()) {
        const CursorFeed::Picture& picture = *change.picture;
        if (picture.width < 1 || picture.height < 1) continue;
        auto& shared = pixels[&picture];
        if (!shared) shared = std::make_shared<const std::vector<std::uint8_t>>(picture.pixels);
        PointerPicture p;
        p.t = std::max(0.0, change.time - firstFrameHostTime);
        p.width = picture.width;
        p.height = picture.height;
        p.hotX = picture.hotX;
        p.hotY = picture.hotY;
        p.bgra = shared;
        // A picture before the first frame is in use from the first frame on.
        if (!out.empty() && out.back().t == p.t) out.back() = std::move(p);
        else out.push_back(std::move(p));
    }
    return out;
}

void RecordingFlow::discard() {
    if (!running_) return;
    endJournal();
    tracker_->stop();
    running_ = false;
    sounds_.clear();
    try {
        recorder_->stop();
    } catch (const std::exception&) {
    }
    journal_.reset();
    std::error_code ignored;
    fs::remove_all(*folder(), ignored);
}

}  // namespace reelwright
