#include "recording/RecordingJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/InputFile.h"

namespace reelwright {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view header = "reelwright-journal 1";

/// Shortest text that reads back to the same double.
void put(std::string& out, double value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    out += ' ';
    out.append(text, result.ptr);
}

std::optional<KeyKind> keyKindNamed(std::string_view text) {
    for (KeyKind k : {KeyKind::regular, KeyKind::space, KeyKind::enter, KeyKind::delete_})
        if (keyKindText(k) == text) return k;
    return std::nullopt;
}

/// The blank-separated fields of one line.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        const std::size_t end = std::min(line.find(' ', i), line.size());
        if (end > i) out.push_back(line.substr(i, end - i));
        i = end + 1;
    }
    return out;
}

std::optional<RecordedSoundTrack::Kind> soundKindNamed(std::string_view text) {
    for (RecordedSoundTrack::Kind k : {RecordedSoundTrack::Kind::microphone, RecordedSoundTrack::Kind::desktop})
        if (soundKindText(k) == text) return k;
    return std::nullopt;
}

/// A reason as one line within the reader's longest, cut between characters; "-" when empty.
std::string reasonLine(const std::string& reason) {
    std::string why = reason.empty() ? "-" : reason;
    std::replace_if(why.begin(), why.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    if (why.size() > 160) {
        std::size_t cut = 160;
        while (cut > 0 && (static_cast<unsigned char>(why[cut]) & 0xC0) == 0x80) --cut;
        why.resize(cut);
    }
    return why;
}

bool number(std::string_view text, double& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}


/// Reads one record into `contents`. False for a damaged record (an unknown keyword, a
/// missing or unreadable field, a value that is not finite): it is skipped, and the records
/// after it still count, since only the last line can be cut off by a crash.
bool parseRecord(std::string_view line, RecordingJournal::Contents& contents) {
    const auto f = fields(line);
    if (f.empty()) return true;
    double v[5] = {};
    auto numbers = [&](std::size_t count) {
        if (f.size() != 1 + count && !(f[0] == "k" && f.size() == 5)) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (!number(f[1 + i], v[i]) || !std::isfinite(v[i])) return false;
        return true;
    };
    const std::string_view tag = f[0];
    if (tag == "screen") {
        if (!numbers(5)) return false;
        contents.screenFrame = {v[0], v[1], v[2], v[3]};
        contents.scale = v[4];
    } else if (tag == "start") {
        if (!numbers(1)) return false;
        contents.startedAt = v[0];
    } else if (tag == "first") {
        if (!numbers(1)) return false;
        contents.firstFrameHostTime = v[0];
    } else if (tag == "frames") {
        // A frame count is a whole number a recording can reach; anything else is damage.
        if (!numbers(2) || v[0] < 1 || v[0] > 1e12 || v[0] != std::floor(v[0])) return false;
        contents.framePoints.push_back({std::int64_t(v[0]), v[1]});
    } else if (tag == "m" || tag == "c") {
        if (!numbers(3)) return false;
        contents.events.push_back(
            {v[0], {v[1], v[2]}, tag == "m" ? InputTracker::Kind::move : InputTracker::Kind::click});
    } else if (tag == "k") {
        if (f.size() != 5 || !numbers(3) || !keyKindNamed(f[4])) return false;
        contents.events.push_back({v[0], {v[1], v[2]}, InputTracker::Kind::key, *keyKindNamed(f[4])});
    } else if (tag == "nosound") {
        // nosound <kind> <source, or - when unknown> <reason to the end of the line>
        if (f.size() < 4) return false;
        RecordedSoundTrack track;
        if (f[1] == soundKindText(RecordedSoundTrack::Kind::microphone)) track.kind = RecordedSoundTrack::Kind::microphone;
        else if (f[1] == soundKindText(RecordedSoundTrack::Kind::desktop)) track.kind = RecordedSoundTrack::Kind::desktop;
        else return false;
        if (f[2] != "-") track.source = std::string(f[2]);
        track.end = RecordedSoundTrack::End::notStarted;
        track.reason = std::string(line.substr(std::size_t(f[3].data() - line.data())));
        contents.soundNotStarted.push_back(std::move(track));
    } else if (tag == "soundend") {
        // soundend <kind> <how it ended> <host time of its last sample> <reason to the end of the line>
        if (f.size() < 5) return false;
        RecordingJournal::SoundEnding ending;
        const auto kind = soundKindNamed(f[1]);
        if (!kind) return false;
        ending.kind = *kind;
        using End = RecordedSoundTrack::End;
        constexpr End byItself[] = {End::sourceGone, End::serverGone, End::writeFailed};
        const auto end = std::find_if(std::begin(byItself), std::end(byItself),
                                      [&](End e) { return soundEndText(e) == f[2]; });
        if (end == std::end(byItself)) return false;
        ending.end = *end;
        if (!number(f[3], ending.lastSampleTime) || !std::isfinite(ending.lastSampleTime)) return false;
        ending.reason = std::string(line.substr(std::size_t(f[4].data() - line.data())));
        if (ending.reason == "-") ending.reason.clear();
        contents.soundEnded.push_back(std::move(ending));
    } else {
        return false;
    }
    return true;
}

}  // namespace

RecordingJournal::RecordingJournal(const fs::path& file, const ScreenRect& screenFrame, double scale,
                                   double startedAt)
    : file_(file) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("Could not write " + file.string() + ": " + std::strerror(errno));
    ::flock(fd_, LOCK_EX | LOCK_NB);
    pending_ = std::string(header) + "\nscreen";
    for (double v : {screenFrame.x, screenFrame.y, screenFrame.width, screenFrame.height, scale}) put(pending_, v);
    pending_ += "\nstart";
    put(pending_, startedAt);
    pending_ += '\n';
    try {
        flush();
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

RecordingJournal::~RecordingJournal() {
    if (fd_ >= 0) ::close(fd_);
}

void RecordingJournal::firstFrame(double hostTime) {
    pending_ += "first";
    put(pending_, hostTime);
    pending_ += '\n';
}

void RecordingJournal::framePoint(const FramePoint& point) {
    pending_ += "frames ";
    pending_ += std::to_string(point.frames);
    put(pending_, point.hostTime);
    pending_ += '\n';
}

void RecordingJournal::append(const std::vector<InputTracker::RawEvent>& events) {
    for (const auto& e : events) {
        switch (e.kind) {
        case InputTracker::Kind::move: pending_ += 'm'; break;
        case InputTracker::Kind::click: pending_ += 'c'; break;
        case InputTracker::Kind::key: pending_ += 'k'; break;
        }
        put(pending_, e.time);
        put(pending_, e.point.x);
        put(pending_, e.point.y);
        if (e.kind == InputTracker::Kind::key) {
            pending_ += ' ';
            pending_ += keyKindText(e.key);
        }
        pending_ += '\n';
    }
}

void RecordingJournal::soundNotStarted(RecordedSoundTrack::Kind kind, const std::string& source,
                                       const std::string& reason) {
    // One field for the source; a record within the reader's longest line.
    const bool plain = !source.empty() && source.size() <= 60 && source.find_first_of(" \n\r\t") == std::string::npos;
    const std::string why = reasonLine(reason);
    pending_ += "nosound ";
    pending_ += soundKindText(kind);
    pending_ += ' ';
    pending_ += plain ? source : "-";
    pending_ += ' ';
    pending_ += why;
    pending_ += '\n';
}

void RecordingJournal::soundEnded(const SoundEnding& ending) {
    pending_ += "soundend ";
    pending_ += soundKindText(ending.kind);
    pending_ += ' ';
    pending_ += soundEndText(ending.end);
    put(pending_, ending.lastSampleTime);
    pending_ += ' ';
    pending_ += reasonLine(ending.reason);
    pending_ += '\n';
}

void RecordingJournal::flush() {
    std::size_t done = 0;
    int error = 0;
    while (done < pending_.size()) {
        const ssize_t n = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            break;
        }
        done += std::size_t(n);
    }
    // A record written in part is completed by the next flush: readers stop at a torn line
    // only at the very end, and a later flush continues exactly where this one stopped.
    pending_.erase(0, done);
    if (!error && ::fdatasync(fd_) != 0) error = errno;
    if (error) throw std::runtime_error("Could not write " + file_.string() + ": " + std::strerror(error));
}

RecordingJournal::Contents RecordingJournal::read(const fs::path& file) {
    std::uint64_t size = 0;
    const InputFile::Descriptor fd = InputFile::open(file, InputFile::maxJournalBytes, size);

    Contents contents;
    bool first = true;
    auto record = [&](std::string_view line) {
        if (first) {
            if (line != header) throw std::runtime_error(file.string() + " is not a recording journal");
            first = false;
            return;
        }
        if (!parseRecord(line, contents)) ++contents.damagedRecords;
    };

    // Read in pieces, never beyond the size seen at opening, so memory follows what is kept
    // (the events), not the file. A line longer than any record is damage, skipped whole.
    constexpr std::size_t longestRecord = 256;
    std::string carry;
    bool skippingLongLine = false;
    std::vector<char> chunk(1 << 20);
    auto readPiece = [&](std::uint64_t left) {
        for (;;) {
            const ssize_t n = ::read(fd.get(), chunk.data(), std::size_t(std::min<std::uint64_t>(left, chunk.size())));
            if (n >= 0) return std::size_t(n);
            if (errno != EINTR) throw std::runtime_error("Could not read " + file.string() + ": " + std::strerror(errno));
        }
    };
    // A first pass counts the lines that begin as an event's record does ("m ", "c ", "k "),
    // so the events are held once at their own size rather than in a list grown by doubling
    // (up to twice the memory for a long recording), and a file of blank or other lines
    // reserves nothing for events it does not hold.
    std::size_t eventLines = 0;
    enum class At { lineStart, eventTag, elsewhere } at = At::elsewhere;  // the header comes first
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = readPiece(left);
        if (n == 0) break;
        left -= n;
        for (const char c : std::string_view(chunk.data(), n)) {
            if (c == '\n') at = At::lineStart;
            else if (at == At::lineStart) at = c == 'm' || c == 'c' || c == 'k' ? At::eventTag : At::elsewhere;
            else if (at == At::eventTag) {
                eventLines += c == ' ';
                at = At::elsewhere;
            }
        }
    }
    if (::lseek(fd.get(), 0, SEEK_SET) != 0) throw std::runtime_error("Could not read " + file.string() + ": " + std::strerror(errno));
    contents.events.reserve(eventLines);
    for (std::uint64_t left = size; left > 0;) {
        const std::size_t n = readPiece(left);
        if (n == 0) break;
        left -= n;
        std::string_view piece(chunk.data(), n);
        for (std::size_t nl; (nl = piece.find('\n')) != std::string_view::npos; piece.remove_prefix(nl + 1)) {
            if (skippingLongLine) {
                skippingLongLine = false;
                ++contents.damagedRecords;
            } else if (carry.empty()) {
                record(piece.substr(0, nl));
            } else {
                carry.append(piece.substr(0, nl));
                record(carry);
                carry.clear();
            }
        }
        if (!skippingLongLine) carry.append(piece);
        if (carry.size() > longestRecord) {
            if (first) throw std::runtime_error(file.string() + " is not a recording journal");
            carry.clear();
            skippingLongLine = true;
        }
    }
    // Only whole lines count: the last one may have been cut off by the crash.
    if (first) throw std::runtime_error(file.string() + " is not a recording journal");
    return contents;
}

bool RecordingJournal::inUse(const fs::path& file) {
    // Without blocking: a FIFO in the journal's place must not hang the caller.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

}  // namespace reelwright
