#include "recording/RecordingJournal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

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

bool number(std::string_view text, double& value) {
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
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
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("Could not read " + file.string() + ": " + std::strerror(errno));
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    Contents contents;
    std::size_t at = 0;
    bool first = true;
    // Only whole lines count: the last one may have been cut off by the crash.
    for (std::size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string_view line(text.data() + at, nl - at);
        if (first) {
            if (line != header) throw std::runtime_error(file.string() + " is not a recording journal");
            first = false;
            continue;
        }
        const auto f = fields(line);
        if (f.empty()) continue;
        double v[5] = {};
        auto numbers = [&](std::size_t from, std::size_t count) {
            if (f.size() < from + count) return false;
            for (std::size_t i = 0; i < count; ++i)
                if (!number(f[from + i], v[i])) return false;
            return true;
        };
        const std::string_view tag = f[0];
        if (tag == "screen" && numbers(1, 5)) {
            contents.screenFrame = {v[0], v[1], v[2], v[3]};
            contents.scale = v[4];
        } else if (tag == "start" && numbers(1, 1)) {
            contents.startedAt = v[0];
        } else if (tag == "first" && numbers(1, 1)) {
            contents.firstFrameHostTime = v[0];
        } else if (tag == "frames" && numbers(1, 2)) {
            contents.framePoints.push_back({std::int64_t(v[0]), v[1]});
        } else if ((tag == "m" || tag == "c") && numbers(1, 3)) {
            contents.events.push_back(
                {v[0], {v[1], v[2]}, tag == "m" ? InputTracker::Kind::move : InputTracker::Kind::click});
        } else if (tag == "k" && numbers(1, 3) && f.size() == 5 && keyKindNamed(f[4])) {
            contents.events.push_back({v[0], {v[1], v[2]}, InputTracker::Kind::key, *keyKindNamed(f[4])});
        } else {
            break;  // damaged from here on: keep what came before
        }
    }
    if (first) throw std::runtime_error(file.string() + " is not a recording journal");
    return contents;
}

bool RecordingJournal::inUse(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

}  // namespace reelwright
