#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "typing/TypingSpot.h"

namespace reelwright {

/// Consumes one PipeWire video stream (a screen cast): raw 32-bit frames in shared-memory
/// buffers (dmabuf buffers are mapped and copied where a compositor offers only those),
/// and the cursor metadata that comes with them. Runs a PipeWire thread loop of its own;
/// the callbacks run on that thread and must return quickly (the buffer goes back to the
/// compositor when the frame callback returns).
class PipeWireStream {
public:
    /// One frame, valid only during the callback.
    struct Frame {
        const std::uint8_t* pixels = nullptr;
        std::ptrdiff_t stride = 0;
        int width = 0;
        int height = 0;
        bool rgbOrder = false;  ///< bytes R,G,B,x (else B,G,R,x, the common case)
        double time = 0;        ///< host clock (`HostClock::now`) when the frame arrived
        /// What changed since the last frame delivered (the video damage metadata of this
        /// buffer and of those skipped before it), stream pixels; null when the compositor
        /// sent no damage, so anything may have changed.
        const std::vector<PixelBox>* damage = nullptr;
    };

    /// The pointer as the stream's cursor metadata gives it, in stream pixels.
    struct Cursor {
        bool visible = false;  ///< false when the pointer left the shared monitor
        int x = 0;             ///< the pointer's hot spot position, stream pixels from top-left
        int y = 0;
        int hotX = 0;          ///< the hot spot within the bitmap
        int hotY = 0;
        /// A new pointer picture, 32-bit B,G,R,A premultiplied rows; empty when unchanged.
        std::vector<std::uint8_t> bitmap;
        int bitmapWidth = 0;
        int bitmapHeight = 0;
        double time = 0;  ///< host clock when it arrived
    };

    struct Callbacks {
        std::function<void(const Frame&)> frame;
        std::function<void(const Cursor&)> cursor;
        /// The stream ended or failed (compositor gone, stream removed); called once, with the
        /// reason in words that follow "stream stopped with error: " in the log.
        std::function<void(const std::string& why)> ended;
    };

    /// Connects to PipeWire through `fd` (taken over; -1: the default daemon) and starts
    /// consuming node `node`. Throws std::runtime_error when PipeWire can't be reached or
    /// the stream can't be connected.
    PipeWireStream(int fd, std::uint32_t node, Callbacks callbacks);
    /// Disconnects; no callback runs after it returns.
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    /// The negotiated frame size; zero until the format is known.
    int width() const;
    int height() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace reelwright
