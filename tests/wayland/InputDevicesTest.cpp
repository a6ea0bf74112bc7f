/*
 * Feeds InputDevices recorded kernel input records through files and pipes and checks the presses
 * it reports. Helper functions build the records, feed() delivers them by one of three transports,
 * and a Collector gathers presses until a sentinel shows that the stream was decoded to its end.
 * Further tests cover streams added before and after start, a missing device folder, and the count
 * of device nodes that may not be opened.
 */
#include "wayland/InputDevices.h"

#include <fcntl.h>
#include <linux/input.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace reelwright {
namespace {

using Kind = DevicePress::Kind;
using Events = std::vector<input_event>;

input_event record(double time, std::uint16_t type, std::uint16_t code, std::int32_t value) {
    input_event e{};
    e.input_event_sec = decltype(e.input_event_sec)(time);
    // The half makes the cast round instead of truncate: the fraction of 1234567.000001 times 1e6
    // can come out just under 1 and would otherwise become 0.
    e.input_event_usec = decltype(e.input_event_usec)((time - double(e.input_event_sec)) * 1e6 + 0.5);
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}
input_event key(double time, std::uint16_t code, std::int32_t value) { return record(time, EV_KEY, code, value); }
input_event syn(double time, std::uint16_t code = SYN_REPORT) { return record(time, EV_SYN, code, 0); }

/// A key pressed and released, one frame each, as a keyboard reports it.
Events tap(double time, std::uint16_t code) {
    // The scan record has the same value for every key. It must yield no press of its own, and the
    // key must be classed by the code of its key record.
    return {record(time, EV_MSC, MSC_SCAN, 0x70004), key(time, code, 1), syn(time),
            key(time + 0.1, code, 0), syn(time + 0.1)};
}

Events joined(std::initializer_list<Events> parts) {
    Events all;
    for (const Events& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// A whole number, so it splits into seconds and microseconds without loss and the Collector can
// compare it with ==. No row may use this time for a press of its own.
constexpr double sentinelTime = 999;

/// Collects presses until the one at `sentinelTime`, which every fed sequence ends with, so
/// that a test knows the whole stream has been decoded.
class Collector {
public:
    // Runs on whichever thread reports the press while the test waits in await(), so the lock
    // guards both the list and the flag.
    void operator()(const DevicePress& press) {
        std::lock_guard lock(mutex_);
        if (press.time == sentinelTime) {
            done_ = true;
            changed_.notify_all();
        } else {
            presses_.push_back(press);
        }
    }
    /// The presses before the sentinel; fails when it does not come (a hang guard only).
    std::vector<DevicePress> await() {
        std::unique_lock lock(mutex_);
        // The predicate also covers a sentinel that came before the wait began. A timeout is
        // recorded as a failure, yet what was gathered is still returned.
        EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; }))
            << "the stream was not decoded to its end";
        return presses_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<DevicePress> presses_;
    bool done_ = false;
};

Events withSentinel(Events events) {
    // A SYN_REPORT first, so the sentinel also arrives after an unfinished dropped frame.
    const Events tail = {syn(sentinelTime), key(sentinelTime, KEY_Z, 1), syn(sentinelTime)};
    events.insert(events.end(), tail.begin(), tail.end());
    return events;
}

std::string bytesOf(const Events& events) {
    // The raw structs in native layout, which is also how the kernel hands out input events.
    return std::string(reinterpret_cast<const char*>(events.data()), events.size() * sizeof(input_event));
}

/// Waits until the reader has taken everything written into the pipe.
void awaitDrained(int writeEnd) {
    for (int i = 0; i < 10000; ++i) {
        int queued = 0;
        // Counts the bytes still unread in the pipe. Zero means they were taken, not that they
        // were decoded. After 10000 rounds of 1 ms the loop gives up without failing.
        if (ioctl(writeEnd, FIONREAD, &queued) != 0 || queued == 0) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "rw-input-XXXXXX").string();
        // mkdtemp writes the final name into the buffer it is given, so it needs the string's own
        // writable data.
        path = mkdtemp(pattern.data());
        // mkdtemp makes the folder 0700. The access test looks into it as another user, who could
        // not enter it otherwise.
        chmod(path.c_str(), 0755);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

struct Case {
    const char* name;
    Events events;
    std::vector<DevicePress> expected;
};

// Among the rows, value 2 is a key's autorepeat and adds no press. KEY_OK has a higher code than
// the mouse buttons and is still a key, so one code limit cannot separate keys from buttons. KEY_B
// at 51 s precedes the SYN_DROPPED in its frame and is lost too, so a press may be reported only
// after its frame has ended.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"a press, its repeats and release are one key press",
         {key(1.5, KEY_A, 1), syn(1.5), key(2.0, KEY_A, 2), syn(2.0), key(2.03, KEY_A, 2), syn(2.03),
          key(2.2, KEY_A, 0), syn(2.2)},
         {{1.5, Kind::key, KeyKind::regular}}},
        {"keys are classed",
         joined({tap(10, KEY_ENTER), tap(11, KEY_KPENTER), tap(12, KEY_SPACE), tap(13, KEY_BACKSPACE),
                 tap(14, KEY_DELETE), tap(15, KEY_Q), tap(16, KEY_LEFTSHIFT), tap(17, KEY_OK)}),
         {{10, Kind::key, KeyKind::enter},
          {11, Kind::key, KeyKind::enter},
          {12, Kind::key, KeyKind::space},
          {13, Kind::key, KeyKind::delete_},
          {14, Kind::key, KeyKind::delete_},
          {15, Kind::key, KeyKind::regular},
          {16, Kind::key, KeyKind::regular},
          {17, Kind::key, KeyKind::regular}}},
        {"left and right buttons are clicks, other buttons nothing",
         joined({tap(20, BTN_LEFT), tap(21, BTN_MIDDLE), tap(22, BTN_RIGHT), tap(23, BTN_SIDE),
                 tap(24, BTN_TOUCH), tap(25, BTN_TOOL_FINGER), tap(26, BTN_SOUTH), tap(27, BTN_DPAD_UP),
                 tap(28, BTN_TRIGGER_HAPPY1), tap(29, BTN_STYLUS), tap(30, KEY_RESERVED)}),
         {{20, Kind::click, KeyKind::regular}, {22, Kind::click, KeyKind::regular}}},
        {"a click and a key in one frame, among motion",
         {record(40, EV_REL, REL_X, 3), key(40, BTN_LEFT, 1), key(40, KEY_SPACE, 1), syn(40),
          record(40.01, EV_REL, REL_Y, -2), syn(40.01)},
         {{40, Kind::click, KeyKind::regular}, {40, Kind::key, KeyKind::space}}},
        {"after SYN_DROPPED everything up to the next SYN_REPORT is dropped",
         {key(50, KEY_A, 1), syn(50),                                  // kept
          key(51, KEY_B, 1), syn(51, SYN_DROPPED),                     // its frame was cut
          key(52, KEY_C, 1), key(52, BTN_LEFT, 1), syn(52),            // dropped
          key(53, KEY_ENTER, 1), syn(53)},                             // kept
         {{50, Kind::key, KeyKind::regular}, {53, Kind::key, KeyKind::enter}}},
        {"times are taken from the events to the microsecond",
         {key(1234567.000001, BTN_RIGHT, 1), syn(1234567.000001), key(1234568.999999, KEY_X, 1),
          syn(1234568.999999)},
         {{1234567.000001, Kind::click, KeyKind::regular}, {1234568.999999, Kind::key, KeyKind::regular}}},
    };
    return table;
}

/// How the recorded records reach the reader.
enum class Transport { file, pipe, splitPipe };

// The read end is handed to the devices and not closed here. A failed ASSERT leaves just this
// function, after which await() runs into its time limit.
void feed(InputDevices& devices, Transport transport, const std::string& bytes, const TempFolder& folder) {
    if (transport == Transport::file) {
        const auto path = folder.path / "recording";
        // The temporary stream closes at the end of this statement, so the file is complete before
        // it is opened for reading.
        std::ofstream(path, std::ios::binary) << bytes;
        devices.addStream(open(path.c_str(), O_RDONLY));
        return;
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    devices.addStream(ends[0]);
    if (transport == Transport::pipe) {
        // One write is enough, as the longest row takes a small part of a Linux pipe's capacity.
        ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    } else {
        // Cuts at odd places, each piece read before the next is written, so that records
        // arrive in parts and several records in one read end mid-record.
        std::size_t at = 0;
        // The steps run 1, 4, 13, 40, 15, 46 and so on: the added 1 keeps them above zero and the
        // remainder keeps them at 53 or less. With records of 24 bytes, the first pieces are parts
        // of a record and 40 is one record and part of the next.
        for (std::size_t step = 1; at < bytes.size(); step = step * 3 % 53 + 1) {
            const std::size_t n = std::min(step, bytes.size() - at);
            ASSERT_EQ(write(ends[1], bytes.data() + at, n), ssize_t(n));
            at += n;
            awaitDrained(ends[1]);
        }
    }
    // Closing the write end lets the reader see the end of the stream once it has taken the
    // remaining bytes.
    close(ends[1]);
}

class InputDevicesStreams : public testing::TestWithParam<Transport> {};

TEST_P(InputDevicesStreams, DecodeRecordedSequences) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        Collector collector;
        {
            // Passed by reference, so the presses reach this collector. The inner block ends the
            // devices before the collector and the folder go.
            InputDevices devices(std::ref(collector));
            feed(devices, GetParam(), bytesOf(withSentinel(c.events)), folder);
            const auto presses = collector.await();
            ASSERT_EQ(presses.size(), c.expected.size());
            for (std::size_t i = 0; i < presses.size(); ++i) {
                SCOPED_TRACE(i);
                // Tighter than a microsecond, so a time off by one unit fails, but wide enough for
                // the rounding of a double near 1234567.
                EXPECT_NEAR(presses[i].time, c.expected[i].time, 1e-7);
                EXPECT_EQ(presses[i].kind, c.expected[i].kind);
                // The key class has no meaning for a click, so it is compared for keys alone.
                if (c.expected[i].kind == Kind::key) {
                    EXPECT_EQ(presses[i].key, c.expected[i].key);
                }
            }
        }
    }
}

// The result goes into the test names, which allow no spaces or dashes.
std::string transportName(const testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
    case Transport::file: return "file";
    case Transport::pipe: return "pipe";
    case Transport::splitPipe: return "splitPipe";
    }
    return "unknown";
}

INSTANTIATE_TEST_SUITE_P(InputDevices, InputDevicesStreams,
                         testing::Values(Transport::file, Transport::pipe, Transport::splitPipe),
                         transportName);

TEST(InputDevices, ReadsStreamsAddedAroundStartAndStopsWithStreamsStillOpen) {
    TempFolder folder;
    // An ordinary file under a device node's name, present before start, must be passed over
    // without harm to the streams.
    std::ofstream(folder.path / "event0") << "not a device";
    Collector collector;
    int early[2], late[2], idle[2];
    ASSERT_EQ(pipe(early), 0);
    ASSERT_EQ(pipe(late), 0);
    ASSERT_EQ(pipe(idle), 0);
    {
        InputDevices devices(std::ref(collector));
        devices.addStream(early[0]);
        devices.start(folder.path);
        devices.addStream(late[0]);
        devices.addStream(idle[0]);  // its writer stays open: reading must not hold up the end
        // Entries appearing later are looked at and left alone when they are not devices.
        std::ofstream(folder.path / "event1") << "not a device";
        // A plain blocking open of a FIFO that has no writer would wait for good, so this entry
        // also checks that looking at new entries does not hang.
        ASSERT_EQ(mkfifo((folder.path / "event2").c_str(), 0600), 0);

        const std::string first = bytesOf({key(5, KEY_ENTER, 1), syn(5)});
        ASSERT_EQ(write(early[1], first.data(), first.size()), ssize_t(first.size()));
        const std::string second = bytesOf(withSentinel({key(6, BTN_LEFT, 1), syn(6)}));
        // Two streams have no order between them, so the first press is taken from its pipe before
        // the second is written. The checks by index below rest on this.
        awaitDrained(early[1]);
        ASSERT_EQ(write(late[1], second.data(), second.size()), ssize_t(second.size()));
        const auto presses = collector.await();
        ASSERT_EQ(presses.size(), 2u);
        EXPECT_EQ(presses[0].key, KeyKind::enter);
        EXPECT_EQ(presses[1].kind, Kind::click);
    }
    // The test closes just the write ends, as the read ends were handed over by addStream. The
    // idle one is closed after the devices are gone, so their end cannot have depended on it.
    for (int fd : {early[1], late[1], idle[1]}) close(fd);
}

TEST(InputDevices, StartOnMissingFolderReadsNothing) {
    Collector collector;
    InputDevices devices(std::ref(collector));
    // A folder that does not exist must neither throw nor keep added streams from being read.
    devices.start("/nonexistent/input");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    devices.addStream(ends[0]);
    const std::string bytes = bytesOf(withSentinel({}));
    ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(ends[1]);
    // The sentinel alone was sent, so an empty list shows that the stream was read and nothing
    // else was reported.
    EXPECT_TRUE(collector.await().empty());
}

TEST(InputDevices, AccessCountsOnlyUnopenableEventNodes) {
    TempFolder folder;
    std::ofstream(folder.path / "event0") << "readable, but not a device";
    std::ofstream(folder.path / "event1") << "a node this process may not open";
    chmod((folder.path / "event1").c_str(), 0600);
    // Shut off just like event1, but its name is not that of an event node, so the denied count
    // must stay at 1.
    std::ofstream(folder.path / "mouse0") << "not an event node";
    chmod((folder.path / "mouse0").c_str(), 0600);

    EXPECT_EQ(InputDevices::access("/nonexistent/input").readable, 0);
    EXPECT_EQ(InputDevices::access("/nonexistent/input").denied, 0);

    // Root opens anything, so the check runs as another user; setfsuid is per thread and
    // covers file access only.
    const bool root = geteuid() == 0;
    if (root) {
        setfsuid(65534);
        // setfsuid reports no errors and returns the previous id. A second call with the invalid
        // id -1 changes nothing and so tells whether the first one took effect.
        if (setfsuid(-1) != 65534) GTEST_SKIP() << "cannot act as another user here";
    }
    const InputDevices::Access access = InputDevices::access(folder.path);
    // Set back before the checks, and before TempFolder removes files that belong to root.
    if (root) setfsuid(0);
    // event0 can be opened but is no input device, so it counts as neither readable nor denied.
    EXPECT_EQ(access.readable, 0);
    EXPECT_EQ(access.denied, 1);
    EXPECT_FALSE(access.granted());
}

}  // namespace
}  // namespace reelwright
