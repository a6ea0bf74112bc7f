#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "wayland/PortalRequest.h"

namespace reelwright {

/// The one monitor stream a screen-cast session shares.
struct ScreenCastStream {
    std::uint32_t node = 0;  ///< PipeWire node id of the stream
    int x = 0;               ///< the monitor's place and size in the compositor's layout (logical)
    int y = 0;
    int width = 0;
    int height = 0;
};

/// A screen-cast session of a Wayland compositor, opened over the user's session bus:
/// through the desktop portal (`org.freedesktop.portal.ScreenCast`, what the application
/// uses: the user approves in the desktop's dialog once, later sessions restore that
/// approval with a token kept in a file) or through GNOME's compositor directly
/// (`org.gnome.Mutter.ScreenCast`, no dialog: for tests and benchmarks on a headless
/// compositor). Either way one monitor is shared, with the pointer left out of the frames
/// and given as cursor metadata where the desktop offers it.
///
/// Not thread-safe; `open` blocks until the session runs (or the user answered the dialog).
class ScreenCastSession {
public:
    enum class Provider { portal, mutter };

    struct Options {
        Provider provider = Provider::portal;
        /// Where the portal's restore token is kept between sessions (the user's config
        /// folder in the application); empty: approval is not remembered.
        std::filesystem::path restoreTokenFile;
        /// How long to wait for the user's answer to the portal's dialog.
        double answerTimeout = 300;
        /// Ask for the pointer as metadata where the desktop offers it; false leaves it out,
        /// as desktops without metadata do.
        bool pointerMetadata = true;
    };

    /// Thrown when the user refused or cancelled the share request, or the portal has no
    /// screen cast; `what()` says which.
    using Refused = Portal::Refused;

    /// Opens and starts a session sharing one monitor. Throws `Refused` when the user said
    /// no, std::runtime_error (with the bus's or portal's text) when there is no session
    /// bus, portal or compositor to ask.
    static std::unique_ptr<ScreenCastSession> open(const Options& options);

    virtual ~ScreenCastSession() = default;

    const ScreenCastStream& stream() const { return stream_; }
    /// True when the pointer comes as cursor metadata of the stream; false when the desktop
    /// offers no metadata (the pointer is then left out altogether).
    bool cursorMetadata() const { return cursorMetadata_; }
    /// A connection to the PipeWire daemon that carries the stream: the portal's remote
    /// (owned by the caller once taken; -1 the second time), or -1 for the user's default
    /// PipeWire daemon.
    virtual int takePipeWireFd() = 0;

protected:
    ScreenCastStream stream_;
    bool cursorMetadata_ = false;
};

}  // namespace reelwright
