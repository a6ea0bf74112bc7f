/*
 * Brings up a throwaway PulseAudio server for a test and plays timed clicks into one of its sinks.
 * The constructor changes the process environment first and starts the server second, because
 * child processes copy the environment when they are spawned. The destructor undoes this: server,
 * variables, then folder. The environment belongs to the whole process, so overlapping objects
 * must be destroyed in reverse order of creation for the old values to return. playClicks is
 * separate from the class and finds the server through PULSE_SERVER.
 */
#include "support/SoundServer.h"

#include <pulse/error.h>
#include <pulse/simple.h>
#include <time.h>
#include <unistd.h>

#include <cmath>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

namespace {

// An unset PATH reads as an empty list, so nothing is found; empty entries are skipped.
bool onPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
    return false;
}

}  // namespace

bool SoundServer::installed() {
    for (const char* program : {"pulseaudio", "pactl", "parec"})
        if (!onPath(program)) return false;
    return true;
}

SoundServer::SoundServer() {
    // mkdtemp replaces the X's in place, so the string must be writable, and it holds the real
    // folder name only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "Reelwright-sound-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    const std::string socket = (folder_ / "native").string();
    // As root the server needs --system=no to run as a per-user server.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"XDG_RUNTIME_DIR", folder_.string()},
             {"PULSE_RUNTIME_PATH", (folder_ / "pulse").string()},
             {"PULSE_STATE_PATH", (folder_ / "state").string()},
             {"HOME", folder_.string()},
             {"PULSE_SERVER", "unix:" + socket}}) {
        const char* old = std::getenv(name.c_str());
        // The old value is copied before setenv can invalidate the pointer. A variable that was
        // unset is kept as nullopt, so that the destructor removes it instead of leaving it empty.
        savedEnvironment_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name.c_str(), value.c_str(), 1);
    }
    server_.emplace(std::vector<std::string>{
        "pulseaudio", "-n", "--daemonize=no", "--system=no", "--disallow-exit", "--exit-idle-time=-1",
        "--use-pid-file=no", "--disable-shm=yes", "-L",
        "module-null-sink sink_name=rw_test rate=48000 format=float32le channels=1", "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + socket});
    using namespace std::chrono;
    // Each round asks the server and then waits 100 ms on its process, which is both the pause
    // between tries and the check that ends the loop early if the server has exited.
    for (auto end = steady_clock::now() + seconds(15); steady_clock::now() < end;) {
        if (run({"pactl", "info"}, "", seconds(5)) == 0) return;
        if (server_->wait(milliseconds(100))) break;  // it ended
    }
    server_.reset();
    throw std::runtime_error("the test's PulseAudio server did not come up");
}

SoundServer::~SoundServer() {
    // The server has to be gone before its socket and state folder are deleted below.
    server_.reset();  // ended by its process id
    for (const auto& [name, old] : savedEnvironment_) {
        if (old) setenv(name.c_str(), old->c_str(), 1);
        else unsetenv(name.c_str());
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::string SoundServer::pactl(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"pactl"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string output;
    // A timeout makes `run` return -1, so it throws here just like a non-zero exit status.
    if (run(argv, "", std::chrono::seconds(10), &output) != 0)
        throw std::runtime_error("pactl " + (arguments.empty() ? std::string() : arguments[0]) + " failed");
    return output;
}

std::string SoundServer::load(const std::string& module, const std::string& arguments) const {
    // pactl ends its answer with a newline; "23\n" becomes "23", which `unload` can hand back as
    // an argument.
    std::string index = pactl({"load-module", module, arguments});
    while (!index.empty() && (index.back() == '\n' || index.back() == ' ')) index.pop_back();
    return index;
}

std::vector<double> playClicks(const std::string& sink, const std::vector<double>& at, double length) {
    constexpr int rate = 48000;
    const pa_sample_spec sampleFormat{PA_SAMPLE_S16LE, rate, 1};
    pa_buffer_attr buffer{};
    buffer.maxlength = std::uint32_t(-1);
    // 20 ms of mono 16-bit sound at 48 kHz is 960 samples, or 1920 bytes. Fields set to -1 are
    // left to the server's defaults.
    buffer.tlength = std::uint32_t(pa_usec_to_bytes(20'000, &sampleFormat));
    buffer.prebuf = std::uint32_t(-1);
    buffer.minreq = std::uint32_t(pa_usec_to_bytes(5'000, &sampleFormat));
    buffer.fragsize = std::uint32_t(-1);
    int error = 0;
    pa_simple* player =
        pa_simple_new(nullptr, "clicks", PA_STREAM_PLAYBACK, sink.c_str(), "clicks", &sampleFormat, nullptr, &buffer, &error);
    if (!player) throw std::runtime_error(std::string("cannot play: ") + pa_strerror(error));
    const auto now = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
    };
    constexpr std::int64_t chunk = rate / 200;  // 5 ms
    std::vector<std::int64_t> clickSamples;
    for (double t : at) clickSamples.push_back(std::int64_t(std::llround(t * rate)));
    // A click that is never written, because it lies past `length` or a write failed first, keeps
    // the time 0.
    std::vector<double> heard(at.size(), 0);
    std::vector<std::int16_t> piece(chunk);
    // Whole pieces of 240 samples are written, so a `length` that is no multiple of 5 ms is
    // rounded up.
    for (std::int64_t written = 0; written < std::int64_t(length * rate); written += chunk) {
        std::int64_t clickInPiece = -1;
        std::size_t which = 0;
        for (std::size_t k = 0; k < clickSamples.size(); ++k)
            if (clickSamples[k] >= written && clickSamples[k] < written + chunk) clickInPiece = clickSamples[k], which = k;
        for (std::int64_t i = 0; i < chunk; ++i) {
            const bool click = clickInPiece >= 0 && written + i >= clickInPiece && written + i < clickInPiece + rate / 1000;
            piece[std::size_t(i)] = click ? 30000 : 0;
        }
        // The write blocks while the buffer is full, which paces the loop to playback. The size is
        // in bytes, two a sample.
        if (pa_simple_write(player, piece.data(), piece.size() * 2, &error) < 0) break;
        if (clickInPiece >= 0) {
            // What was written last plays after the latency; the click lies that much before it.
            const pa_usec_t latency = pa_simple_get_latency(player, &error);
            // With a click 100 samples into the piece, 140 samples follow its start, about 2.9 ms;
            // at a latency of 20 ms it is heard 17.1 ms from now.
            heard[which] = now() + double(latency) * 1e-6 - double(written + chunk - clickInPiece) / rate;
        }
    }
    // Freeing the stream at once would cut off what is still buffered.
    pa_simple_drain(player, &error);
    pa_simple_free(player);
    return heard;
}

}  // namespace testsupport
