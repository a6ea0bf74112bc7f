/*
 * Checks which capture backend the environment selects, and where the approval for screen capture
 * is stored. Both tests change the environment of the real process, so each first makes a
 * SessionVariables, which saves the variables when built and puts them back when destroyed. The
 * functions under test take no arguments, so the variables have to be in place before each call.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "recording/CaptureBackend.h"

namespace reelwright {
namespace {

/// Keeps the variables that choose the backend and its files, and puts them back after.
class SessionVariables {
public:
    SessionVariables() {
        for (const char* name : names) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt, not as an empty string, so that put can unset
            // it again. The value is copied because a later setenv may invalidate what getenv
            // returned.
            saved_[index(name)] = value ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    ~SessionVariables() {
        for (const char* name : names) put(name, saved_[index(name)]);
    }
    static void put(const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    }

    static constexpr const char* names[] = {"REELWRIGHT_CAPTURE", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                                            "XDG_CONFIG_HOME"};

private:
    static std::size_t index(const char* name) {
        for (std::size_t i = 0; i < std::size(names); ++i)
            if (std::string(names[i]) == name) return i;
        return 0;
    }
    std::optional<std::string> saved_[std::size(names)];
};

TEST(CaptureBackend, theSessionChoosesAndTheVariableOverrides) {
    struct Case {
        std::optional<std::string> capture, waylandDisplay, sessionType;
        CaptureBackend expected;
    };
    // A known name in REELWRIGHT_CAPTURE wins over both session hints: the fifth row gives x11
    // although two hints say Wayland. Without a known name, either hint alone is enough for the
    // portal.
    const Case cases[] = {
        {{}, {}, {}, CaptureBackend::x11},
        {{}, {}, "x11", CaptureBackend::x11},
        {{}, "wayland-0", {}, CaptureBackend::portal},
        {{}, {}, "wayland", CaptureBackend::portal},
        {"x11", "wayland-0", "wayland", CaptureBackend::x11},
        {"portal", {}, "x11", CaptureBackend::portal},
        {"mutter", {}, {}, CaptureBackend::mutter},
        {"bogus", "wayland-0", {}, CaptureBackend::portal},  // an unknown name changes nothing
    };
    SessionVariables keep;
    for (const Case& c : cases) {
        SessionVariables::put("REELWRIGHT_CAPTURE", c.capture);
        SessionVariables::put("WAYLAND_DISPLAY", c.waylandDisplay);
        SessionVariables::put("XDG_SESSION_TYPE", c.sessionType);
        EXPECT_EQ(CaptureBackends::current(), c.expected)
            << c.capture.value_or("-") << " " << c.waylandDisplay.value_or("-") << " " << c.sessionType.value_or("-");
    }
}

TEST(CaptureBackend, theApprovalIsKeptInTheUsersConfigFolder) {
    SessionVariables keep;
    // HOME is only read, so the expected fallback path follows whatever home the test runs with.
    const char* home = std::getenv("HOME");
    setenv("XDG_CONFIG_HOME", "/tmp/rw-config", 1);
    EXPECT_EQ(CaptureBackends::defaultRestoreTokenFile(), "/tmp/rw-config/reelwright/screencast-token");
    setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored, as the base directory rules say
    EXPECT_EQ(CaptureBackends::defaultRestoreTokenFile(),
              std::filesystem::path(home ? home : "") / ".config/reelwright/screencast-token");
}

}  // namespace
}  // namespace reelwright
