#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/VirtualDisplay.h"

namespace testsupport {

/// A private PulseAudio server for the test's lifetime: its runtime folder, state and cookie
/// in a temporary folder, no default script, one null sink "rw_test" of mono float at 48 kHz
/// (so that its monitor records exactly what was played) and anonymous access on its own
/// socket. While it lives, the environment (PULSE_SERVER and the runtime folders) points this
/// process and its children at it; the old values come back afterwards.
class SoundServer {
public:
    /// True when pulseaudio, pactl and parec are installed (scripts/setup.sh installs them).
    static bool installed();

    /// Starts the server and waits until `pactl info` answers; throws std::runtime_error
    /// when it does not come up within 15 s.
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    /// Runs `pactl` with these arguments; returns its standard output (throws when it fails).
    std::string pactl(const std::vector<std::string>& arguments) const;
    /// Loads a module, e.g. ("module-null-sink", "sink_name=x"); returns its index for `unload`.
    std::string load(const std::string& module, const std::string& arguments) const;
    void unload(const std::string& index) const { pactl({"unload-module", index}); }

    /// Ends the server now (by its process id), as a crash of the sound server would.
    void stop() { server_.reset(); }

    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
    std::optional<ChildProcess> server_;
};

/// Plays silence into the sink `sink` with a click (1 ms at full scale) at each of `at`
/// (seconds after it starts), `length` seconds in all, through a stream of its own with a
/// 20 ms buffer; returns the CLOCK_MONOTONIC time in seconds at which each click's first
/// sample reached the sink, from that stream's latency. Throws when it can't play.
std::vector<double> playClicks(const std::string& sink, const std::vector<double>& at, double length);

}  // namespace testsupport
