#include "wayland/InputDevices.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>
#include <climits>
#include <fstream>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include "wayland/EvdevDecoder.h"

namespace reelwright {

KeyKind InputDevices::classify(std::uint16_t keycode) {
    switch (keycode) {
    case KEY_ENTER:
    case KEY_KPENTER:
        return KeyKind::enter;
    case KEY_SPACE:
        return KeyKind::space;
    case KEY_BACKSPACE:
    case KEY_DELETE:
        return KeyKind::delete_;
    default:
        return KeyKind::regular;
    }
}

namespace {

using KeyBits = std::bitset<KEY_CNT>;

bool reportsAny(const KeyBits& keys) {
    for (std::size_t code = 0; code < keys.size(); ++code) {
        if (keys.test(code) && EvdevDecoder::isReported(std::uint16_t(code))) return true;
    }
    return false;
}

/// Whether the open device has a key or button whose presses are reported; false for
/// what is not an input device at all.
bool hasReportedKeys(int fd) {
    constexpr std::size_t longBits = sizeof(unsigned long) * CHAR_BIT;
    unsigned long types = 0;
    if (ioctl(fd, EVIOCGBIT(0, sizeof types), &types) < 0 || !(types & (1UL << EV_KEY))) return false;
    unsigned long words[KEY_CNT / longBits + 1] = {};
    if (ioctl(fd, EVIOCGBIT(EV_KEY, sizeof words), words) < 0) return false;
    KeyBits keys;
    for (std::size_t code = 0; code < keys.size(); ++code) {
        if (words[code / longBits] & (1UL << (code % longBits))) keys.set(code);
    }
    return reportsAny(keys);
}

/// Reads a sysfs capability mask: hexadecimal words, the most significant first.
KeyBits sysfsBits(const std::string& file) {
    std::ifstream in(file);
    std::vector<unsigned long> words;
    std::string word;
    while (in >> word) words.push_back(std::stoul(word, nullptr, 16));
    KeyBits bits;
    constexpr std::size_t longBits = sizeof(unsigned long) * CHAR_BIT;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const unsigned long w = words[words.size() - 1 - i];
        for (std::size_t b = 0; b < longBits && i * longBits + b < bits.size(); ++b) {
            if (w & (1UL << b)) bits.set(i * longBits + b);
        }
    }
    return bits;
}

/// For a device this process may not open: whether sysfs, which anyone may read, shows
/// that it has nothing to report (a lid switch, a jack, a joystick). Unknown: false.
bool plainlyNotReported(const std::filesystem::path& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const std::string caps = "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" +
                             std::to_string(minor(st.st_rdev)) + "/device/capabilities/";
    if (!std::ifstream(caps + "ev")) return false;
    try {
        if (!sysfsBits(caps + "ev").test(EV_KEY)) return true;
        return !reportsAny(sysfsBits(caps + "key"));
    } catch (const std::exception&) {
        return false;  // not the format expected: do not guess
    }
}

bool isEventNode(const std::string& name) { return name.rfind("event", 0) == 0; }

}  // namespace

InputDevices::Access InputDevices::access(const std::filesystem::path& folder) {
    Access access;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (!isEventNode(entry.path().filename().string())) continue;
        const int fd = open(entry.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if ((errno == EACCES || errno == EPERM) && !plainlyNotReported(entry.path())) ++access.denied;
            continue;
        }
        if (hasReportedKeys(fd)) ++access.readable;
        close(fd);
    }
    return access;
}

/// The reading thread and what it reads: devices, streams and the watched folders.
struct InputDevices::Reader {
    /// One open device or stream.
    struct Source {
        int fd = -1;
        dev_t device = 0;  // the device number; 0 for a stream
        EvdevDecoder decoder;
    };

    explicit Reader(std::function<void(const DevicePress&)> onPress) : onPress(std::move(onPress)) {
        wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (wake < 0) throw std::runtime_error("Cannot create the input reader's eventfd");
        thread = std::thread([this] { readLoop(); });
    }

    ~Reader() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        notify();
        thread.join();
        for (const Source& s : sources) close(s.fd);
        for (const Source& s : incoming) close(s.fd);
        if (inotify >= 0) close(inotify);
        close(wake);
    }

    void notify() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = write(wake, &one, sizeof one);
    }

    /// Hands a source to the reading thread.
    void adopt(int fd, dev_t device) {
        // Device times on the host clock; pipes and files refuse, and their records keep
        // the times they were written with.
        const int clock = CLOCK_MONOTONIC;
        ioctl(fd, EVIOCSCLOCKID, &clock);
        {
            std::lock_guard lock(mutex);
            incoming.push_back({fd, device, {}});
        }
        notify();
    }

    /// Opens the device at `path` unless it is open already or has nothing to report.
    void openDevice(const std::filesystem::path& path) {
        const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return;  // not readable (yet: udev may still be setting its group)
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || !hasReportedKeys(fd)) {
            close(fd);
            return;
        }
        {
            std::lock_guard lock(mutex);
            if (!openDevices.insert(st.st_rdev).second) {
                close(fd);
                return;
            }
        }
        adopt(fd, st.st_rdev);
    }

    void watch(const std::filesystem::path& folder) {
        {
            std::lock_guard lock(mutex);
            if (inotify < 0) inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
            // Watched before the scan so that no device slips between the two. IN_ATTRIB:
            // a new node is created first and given its group a moment later.
            const int wd = inotify < 0 ? -1
                                       : inotify_add_watch(inotify, folder.c_str(),
                                                           IN_CREATE | IN_ATTRIB | IN_MOVED_TO | IN_ONLYDIR);
            if (wd >= 0) watched[wd] = folder;
        }
        notify();  // the thread polls the inotify descriptor from now on
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (isEventNode(entry.path().filename().string())) openDevice(entry.path());
        }
    }

    void readNotifications(int fd) {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) return;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                at += ssize_t(sizeof(inotify_event) + event->len);
                if (event->len == 0 || !isEventNode(event->name)) continue;
                std::filesystem::path folder;
                {
                    std::lock_guard lock(mutex);
                    auto it = watched.find(event->wd);
                    if (it == watched.end()) continue;
                    folder = it->second;
                }
                openDevice(folder / event->name);
            }
        }
    }

    /// Reads what `source` has; false when it has ended (end of a stream, device gone).
    bool readSource(Source& source, std::vector<DevicePress>& presses) {
        input_event records[64];
        const ssize_t n = read(source.fd, records, sizeof records);
        if (n > 0) {
            source.decoder.feed(records, std::size_t(n), presses);
            return true;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);  // ENODEV: unplugged
    }

    void readLoop() {
        std::vector<pollfd> fds;
        std::vector<DevicePress> presses;
        for (;;) {
            int notifications = -1;
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
                sources.splice(sources.end(), incoming);
                notifications = inotify;
            }
            fds.clear();
            fds.push_back({wake, POLLIN, 0});
            fds.push_back({notifications, POLLIN, 0});  // ignored by poll while -1
            for (const Source& s : sources) fds.push_back({s.fd, POLLIN, 0});
            if (poll(fds.data(), fds.size(), -1) < 0) continue;
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                [[maybe_unused]] auto n = read(wake, &count, sizeof count);
            }
            if (fds[1].revents & POLLIN) readNotifications(notifications);
            std::size_t i = 2;
            for (auto it = sources.begin(); it != sources.end(); ++i) {
                if (fds[i].revents == 0 || readSource(*it, presses)) {
                    ++it;
                    continue;
                }
                close(it->fd);
                if (it->device != 0) {
                    std::lock_guard lock(mutex);
                    openDevices.erase(it->device);
                }
                it = sources.erase(it);
            }
            for (const DevicePress& press : presses) onPress(press);
            presses.clear();
        }
    }

    std::function<void(const DevicePress&)> onPress;
    int wake = -1;
    std::thread thread;
    std::list<Source> sources;  // read by the thread alone

    std::mutex mutex;  // guards what follows
    bool stopping = false;
    std::list<Source> incoming;  // sources not yet taken by the thread
    std::set<dev_t> openDevices;
    int inotify = -1;
    std::map<int, std::filesystem::path> watched;  // watch descriptor: folder
};

InputDevices::InputDevices(std::function<void(const DevicePress&)> onPress)
    : reader_(std::make_unique<Reader>(std::move(onPress))) {}

InputDevices::~InputDevices() = default;

void InputDevices::start(const std::filesystem::path& folder) { reader_->watch(folder); }

void InputDevices::addStream(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    reader_->adopt(fd, 0);
}

}  // namespace reelwright
