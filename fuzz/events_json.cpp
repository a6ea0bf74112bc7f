// Fuzzes the "events.json" decoder: any input either decodes or throws SessionDecodeError,
// and a decoded session survives encode + decode unchanged (what the editor saves back).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "model/RecordingSession.h"

namespace {

using reelwright::RecordingSession;

// Compares t, x and y exactly, with no tolerance, so a coordinate that loses digits on the way
// through the text counts as changed, and a NaN would never match itself.
template <typename Record>
bool samePoints(const std::vector<Record>& a, const std::vector<Record>& b) {
    // Equal sizes must be settled first, because the loop indexes b by a's length.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].t != b[i].t || a[i].x != b[i].x || a[i].y != b[i].y) return false;
    return true;
}

// A missing key list and an empty one are different: nullopt against a vector of size 0 returns
// false.
bool sameKeys(const std::optional<std::vector<reelwright::KeyEvent>>& a,
              const std::optional<std::vector<reelwright::KeyEvent>>& b) {
    if (a.has_value() != b.has_value()) return false;
    // Both are missing here, since has_value() agreed above; past this line both can be
    // dereferenced.
    if (!a) return true;
    if (a->size() != b->size()) return false;
    for (std::size_t i = 0; i < a->size(); ++i)
        if ((*a)[i].t != (*b)[i].t || (*a)[i].kind != (*b)[i].kind) return false;
    return true;
}

// Aborting is what makes the fuzzer keep the input as a crash; being noreturn, it also ends the
// catch blocks that call it.
[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "events.json round trip: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    RecordingSession session;
    try {
        // Only SessionDecodeError counts as a refusal; any other exception escapes and ends the
        // run as a failure.
        session = RecordingSession::decode(json);
    } catch (const reelwright::SessionDecodeError&) {
        return 0;
    }
    // Anything the decoder accepts must be writable again and read back as the same session.
    std::string text;
    try {
        text = session.encode();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        broken("a decoded session could not be encoded");
    }
    RecordingSession again;
    try {
        // The text is now our own output, so even a SessionDecodeError is a failure here.
        again = RecordingSession::decode(text);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        broken("an encoded session could not be decoded");
    }
    // Sessions are compared, not texts, so spacing in the input doesn't matter.
    if (again.videoURL != session.videoURL) broken("videoURL changed");
    if (again.width != session.width || again.height != session.height) broken("size changed");
    if (again.pixelsPerPoint != session.pixelsPerPoint) broken("pixelsPerPoint changed");
    if (!samePoints(again.cursor, session.cursor)) broken("cursor changed");
    if (!samePoints(again.clicks, session.clicks)) broken("clicks changed");
    if (!sameKeys(again.keys, session.keys)) broken("keys changed");
    return 0;
}
