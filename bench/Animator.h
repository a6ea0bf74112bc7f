#pragma once

// The animator process of the capture benchmarks: full-screen content that changes every
// frame, drawn by a client of its own so the recorder's process does nothing else.

#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include "capture/HostClock.h"

namespace reelwright::bench {

inline volatile sig_atomic_t reportAsked = 0;

/// The animator process: on SIGUSR1 it prints how many pictures it has drawn and when,
/// so that the content's real rate is known. It scrolls a document-like picture (text-sized blocks of many
/// colours on white) over the whole root through MIT-SHM, `rate` times a second.
inline int animate(const char* display, int w, int h, double rate) {
    // First of all: a report asked for while the picture is still being made (a loaded
    // machine) must wait for the first frame, not end the process.
    signal(SIGUSR1, [](int) { reportAsked = 1; });
    xcb_connection_t* c = xcb_connect(display, nullptr);
    if (xcb_connection_has_error(c)) return 1;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const int tall = 2 * h;
    const std::size_t bytes = std::size_t(w) * tall * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    auto* pixels = static_cast<std::uint32_t*>(shmat(id, nullptr, 0));
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, std::uint32_t(id), 0);
    xcb_flush(c);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    shmctl(id, IPC_RMID, nullptr);

    std::mt19937 random(7);
    std::fill(pixels, pixels + std::size_t(w) * tall, 0xffffffu);
    for (int line = 0; line < tall / 18; ++line) {
        int x = 20 + int(random() % 40);
        while (x < w - 60) {
            const int word = 12 + int(random() % 70);
            const std::uint32_t colour = random() % 5 ? 0x202020u : std::uint32_t(random() & 0xffffff);
            for (int y = line * 18 + 4; y < line * 18 + 14; ++y)
                for (int i = x; i < x + word && i < w; ++i) pixels[std::size_t(y) * w + i] = colour;
            x += word + 8;
        }
    }
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, screen->root, 0, nullptr);
    const double t0 = HostClock::now();
    for (long k = 0;; ++k) {
        const int offset = int((k * 5) % h);
        xcb_shm_put_image(c, screen->root, gc, std::uint16_t(w), std::uint16_t(tall), 0,
                          std::uint16_t(offset), std::uint16_t(w), std::uint16_t(h), 0, 0,
                          screen->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, 0);
        // A round trip, so the server has drawn before the next deadline.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        if (xcb_connection_has_error(c)) return 0;
        if (reportAsked) {
            reportAsked = 0;
            std::printf("%ld %.6f\n", k + 1, HostClock::now());
            std::fflush(stdout);
        }
        const double next = t0 + double(k + 1) / rate;
        const double wait = next - HostClock::now();
        if (wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    }
}

/// Pictures drawn by the animator so far and the time of the count.
struct Drawn {
    long count = 0;
    double time = 0;
};

inline Drawn askAnimator(pid_t animator, int fd) {
    kill(animator, SIGUSR1);
    std::string line;
    pollfd p{fd, POLLIN, 0};
    while (line.find('\n') == std::string::npos && poll(&p, 1, 5000) > 0) {
        char c;
        if (read(fd, &c, 1) != 1) break;
        line += c;
    }
    Drawn d;
    std::sscanf(line.c_str(), "%ld %lf", &d.count, &d.time);
    return d;
}

}  // namespace reelwright::bench
