/*
 * Checks that a recording session survives the trip to JSON text and back, and that damaged or
 * unexpected text is refused with a message naming the place at fault. Input comes from filling a
 * session and calling encode, or from splicing JSON text through document(), and then goes to
 * decode; load and save make the same trip through a real file. Malformed documents run through
 * decodeError, whose text is matched against a table of expected fragments. The last test measures
 * the process's peak memory through Linux's /proc, and its order is fixed: write the input, reset
 * the peak, take the baseline, load, compare.
 */
#include "model/RecordingSession.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "model/FileURL.h"

namespace reelwright {
namespace {

// Checked while compiling, so a member that cannot be copied stops the build here.
static_assert(std::is_copy_constructible_v<RecordingSession>);

// Fills the ordinary members around a caller-chosen tail so each case states only what matters.
std::string document(const std::string& width, const std::string& tail = R"(, "cursor": [], "clicks": [])") {
    // The width goes in as raw JSON text, not as a number, so a case can pass 2.5, a quoted "1920"
    // or a value beyond 64 bits. The tail must bring its own leading comma; the closing brace is
    // added here.
    return R"({"videoURL": "file:///tmp/r/raw.mov", "width": )" + width +
           R"(, "height": 1080, "pixelsPerPoint": 2)" + tail + "}";
}

// Gives the decoder's message, or an empty string when the text decodes. An unexpected success
// therefore fails a search for any non-empty fragment. Only SessionDecodeError is caught, so an
// exception of another type fails the calling test.
std::string decodeError(const std::string& json) {
    try {
        RecordingSession::decode(json);
    } catch (const SessionDecodeError& error) {
        return error.what();
    }
    return "";
}

TEST(RecordingSession, EncodeThenDecodeKeepsEveryValueExactly) {
    RecordingSession session;
    session.videoURL = "/tmp/My Recordings/Recording 2026-12-15 at 10.00.00/raw.mov";
    session.width = 2880;
    session.height = 1800;
    session.pixelsPerPoint = 2;
    // Values that lose digits if printed too short. The comparisons below allow no tolerance, so
    // the text must carry enough digits to give back the identical double.
    session.cursor = {{-0.0123456789012345, 0.1, 1e-300}, {1.0 / 3.0, 1439.999999999, 900}};
    // nextafter gives the closest double above 200, about 200.00000000000003. Written with 16
    // significant digits it would read back as plain 200 and the check on y would fail.
    session.clicks = {{2.0, 100.25, std::nextafter(200.0, 300.0)}};
    session.keys = std::vector<KeyEvent>{{0.5, KeyKind::regular}, {0.6, KeyKind::space},
                                         {0.7, KeyKind::enter}, {0.8, KeyKind::delete_}};

    const std::string json = session.encode();
    const RecordingSession back = RecordingSession::decode(json);

    EXPECT_EQ(back.videoURL, session.videoURL);
    EXPECT_EQ(back.width, 2880);
    EXPECT_EQ(back.height, 1800);
    EXPECT_EQ(back.pixelsPerPoint, 2.0);
    // ASSERT rather than EXPECT: a wrong size ends the test before the loop indexes past the end.
    ASSERT_EQ(back.cursor.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(back.cursor[i].t, session.cursor[i].t);
        EXPECT_EQ(back.cursor[i].x, session.cursor[i].x);
        EXPECT_EQ(back.cursor[i].y, session.cursor[i].y);
    }
    ASSERT_EQ(back.clicks.size(), 1u);
    EXPECT_EQ(back.clicks[0].y, session.clicks[0].y);
    ASSERT_TRUE(back.keys);
    ASSERT_EQ(back.keys->size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ((*back.keys)[i].t, (*session.keys)[i].t);
        EXPECT_EQ((*back.keys)[i].kind, (*session.keys)[i].kind);
    }
}

// Sound tracks travel whole; a description without them has none, and members a later
// version adds inside a track are dropped, as everywhere else in the file.
TEST(RecordingSession, SoundTracksRoundTripAndTolerateUnknownMembers) {
    RecordingSession session;
    session.videoURL = "/tmp/r/raw.mov";
    session.width = 64;
    session.height = 40;
    // The quotes inside the source name need escaping in JSON, and the curly quotes in the message
    // are multi-byte UTF-8, so both text paths are exercised. 12.25 is exact in binary.
    RecordedSoundTrack mic{RecordedSoundTrack::Kind::microphone, "alsa_input.usb \"mic\"", "microphone.flac",
                           "microphone.timing", RecordedSoundTrack::End::sourceGone,
                           "The sound source \u201cHeadset\u201d is gone.", 12345.678901234567, 12.25};
    // A track that never started: empty names, origin zero and no early end. It must round-trip as
    // well as a complete one.
    RecordedSoundTrack desktop{RecordedSoundTrack::Kind::desktop, "", "", "", RecordedSoundTrack::End::notStarted,
                               "No sound server is running (Connection refused).", 0, std::nullopt};
    session.soundTracks = {mic, desktop};
    const std::string json = session.encode();
    EXPECT_EQ(RecordingSession::decode(json).soundTracks, session.soundTracks);
    // Looks at the written text itself. The round trip above would still pass if encode and decode
    // agreed on a different spelling of the enum value.
    EXPECT_EQ(nlohmann::json::parse(json)["soundTracks"][0]["end"], "sourceGone");
    EXPECT_EQ(nlohmann::json::parse(json)["soundTracks"][0]["endedEarly"], 12.25);
    // An empty optional is left out of the file altogether, not written as null.
    EXPECT_FALSE(nlohmann::json::parse(json)["soundTracks"][1].contains("endedEarly"));

    session.soundTracks.clear();
    EXPECT_EQ(session.encode().find("soundTracks"), std::string::npos);
    // The unknown members hold an array and an object, so the decoder has to skip nested values
    // and still pick up the known members around them.
    const std::string later = document("1920", R"(, "cursor": [], "clicks": [], "soundTracks": [)"
                                               R"({"kind": "desktop", "end": "stopped", "origin": 2.5, "file": "desktop.flac",)"
                                               R"( "timing": "desktop.timing", "gain": [1, 2], "future": {"a": 1}}])");
    const RecordingSession read = RecordingSession::decode(later);
    ASSERT_EQ(read.soundTracks.size(), 1u);
    EXPECT_EQ(read.soundTracks[0].file, "desktop.flac");
    EXPECT_EQ(read.soundTracks[0].origin, 2.5);
    EXPECT_TRUE(read.soundTracks[0].playable());
    EXPECT_FALSE(read.soundTracks[0].endedEarly);
}

TEST(RecordingSession, WritesPrettyOrderedMembersAndEncodedURL) {
    RecordingSession session;
    // The two bytes of the accented letter are escaped one by one, as %C3%A9, and the space
    // becomes %20.
    session.videoURL = "/tmp/a folder/caf\xC3\xA9/raw.mov";
    session.width = 100;
    session.height = 50;
    session.pixelsPerPoint = 1.5;
    session.clicks = {{1, 2, 3}};

    const std::string json = session.encode();
    EXPECT_NE(json.find("file:///tmp/a%20folder/caf%C3%A9/raw.mov"), std::string::npos) << json;
    // Members one per line, in the documented order, "keys" left out when absent.
    const auto at = [&](const char* key) { return json.find(std::string("\"") + key + "\""); };
    // Compares the offsets at which each quoted name first appears in the text.
    EXPECT_LT(at("videoURL"), at("width"));
    EXPECT_LT(at("width"), at("height"));
    EXPECT_LT(at("height"), at("pixelsPerPoint"));
    EXPECT_LT(at("pixelsPerPoint"), at("cursor"));
    EXPECT_LT(at("cursor"), at("clicks"));
    EXPECT_EQ(at("keys"), std::string::npos);
    // Pins the layout: two spaces of indent, one space after the colon, a whole number without a
    // decimal point, one member per line.
    EXPECT_NE(json.find("\n  \"width\": 100,\n"), std::string::npos) << json;

    // A present but empty list differs from an absent one: it is written as [], while the absent
    // one above leaves no "keys" at all.
    session.keys = std::vector<KeyEvent>{};
    EXPECT_NE(session.encode().find("\"keys\": []"), std::string::npos);
}

// The document is written piece by piece; it must read exactly as the JSON library's own
// pretty printer writes it (what every earlier description looks like).
TEST(RecordingSession, StreamedDocumentMatchesTheLibrarysPrettyPrint) {
    RecordingSession session;
    session.videoURL = "/tmp/a \"quoted\" folder/raw.mov";
    session.width = 2880;
    session.height = 1800;
    session.pixelsPerPoint = 2;
    // Picked for the number format: whole doubles, which the library writes with a trailing .0,
    // and magnitudes such as 1e-7, 1e16 and 1e300, which it writes with an exponent.
    session.cursor = {{-0.25, 0, 1e-7}, {1.0 / 3, 1e16, 123456.5}, {1e300, -5, 100000}};
    session.clicks = {{0.1, 2, 3}};
    for (const bool withKeys : {false, true}) {
        session.keys.reset();
        if (withKeys) session.keys = std::vector<KeyEvent>{{0.5, KeyKind::delete_}, {1.5, KeyKind::space}};
        // The ordered variant keeps members in the order of insertion. Plain nlohmann::json sorts
        // them by name and could not match the session's order.
        nlohmann::ordered_json expected;
        expected["videoURL"] = FileURL::fromPath(session.videoURL);
        expected["width"] = session.width;
        expected["height"] = session.height;
        expected["pixelsPerPoint"] = session.pixelsPerPoint;
        for (const char* list : {"cursor", "clicks"}) {
            expected[list] = nlohmann::ordered_json::array();
            // The click is repeated here as a CursorSample so that both branches of the
            // conditional have one type. Change it together with session.clicks above. Comparing
            // with a std::string compares the characters, not the pointers.
            for (const auto& p : list == std::string("cursor") ? session.cursor : std::vector<CursorSample>{{0.1, 2, 3}})
                expected[list].push_back({{"t", p.t}, {"x", p.x}, {"y", p.y}});
        }
        if (withKeys) {
            expected["keys"] = nlohmann::ordered_json::array();
            for (const KeyEvent& k : *session.keys) expected["keys"].push_back({{"t", k.t}, {"kind", keyKindText(k.kind)}});
        }
        // dump(2) ends at the closing brace, so the final newline that encode writes is added by
        // hand.
        EXPECT_EQ(session.encode(), expected.dump(2) + "\n");
    }
}

TEST(RecordingSession, RefusesToWriteNonFiniteNumbers) {
    RecordingSession session;
    session.videoURL = "/tmp/raw.mov";
    // JSON has no way to write infinity. The first sample is finite, so the message has to give
    // the right index and member, cursor[1].x, and not just the list.
    session.cursor = {{0, 0, 0}, {1, std::numeric_limits<double>::infinity(), 0}};
    try {
        session.encode();
        // Reached only if encode returns. FAIL records the failure and leaves the test.
        FAIL() << "a non-finite number was written";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("cursor[1].x"), std::string::npos) << error.what();
    }
}

TEST(RecordingSession, ReadsMembersInAnyOrderWithEscapedSlashesAndUnknownMembers) {
    // Covers several liberties at once: the reverse of the written order, an unknown "comment", a
    // height of 1080.0 that counts as whole, \/ as JSON's optional escape for a slash, and %20
    // that must become a space in the path.
    const RecordingSession session = RecordingSession::decode(R"({
        "comment": "made by hand",
        "keys": [{"kind": "enter", "t": 1.5}],
        "clicks": [{"y": 3, "x": 2, "t": 1}],
        "cursor": [],
        "pixelsPerPoint": 2,
        "height": 1080.0,
        "width": 1920,
        "videoURL": "file:\/\/\/Users\/me\/Movies\/Rec%20one\/raw.mov"
    })");
    EXPECT_EQ(session.videoURL, "/Users/me/Movies/Rec one/raw.mov");
    EXPECT_EQ(session.width, 1920);
    EXPECT_EQ(session.height, 1080);
    ASSERT_EQ(session.clicks.size(), 1u);
    EXPECT_EQ(session.clicks[0].t, 1);
    EXPECT_EQ(session.clicks[0].x, 2);
    EXPECT_EQ(session.clicks[0].y, 3);
    ASSERT_TRUE(session.keys);
    EXPECT_EQ((*session.keys)[0].kind, KeyKind::enter);
}

// Absent and null both decode to no list, while [] decodes to a list that is there and empty.
// Encoding keeps that difference too.
TEST(RecordingSession, KeysMayBeAbsentNullOrEmpty) {
    EXPECT_FALSE(RecordingSession::decode(document("1920")).keys);
    EXPECT_FALSE(RecordingSession::decode(document("1920", R"(, "cursor": [], "clicks": [], "keys": null)")).keys);
    const auto empty = RecordingSession::decode(document("1920", R"(, "cursor": [], "clicks": [], "keys": [])")).keys;
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(RecordingSession, SizesNeedNotBePositive) {
    // The stages that use the size refuse it; the description itself is well formed.
    EXPECT_EQ(RecordingSession::decode(document("0")).width, 0);
    // A negative size passes through unchanged, just as zero does.
    EXPECT_EQ(RecordingSession::decode(document("-640")).width, -640);
}

TEST(RecordingSession, BadDocumentsFailNamingTheKey) {
    struct Case {
        std::string json;
        std::string mentions;
    };
    const Case cases[] = {
        {"{\"videoURL\": ", "events.json is damaged: it ends too early, at line 1, column 14"},
        {"{\n  \"videoURL\": ]", "events.json is damaged at line 2, column 15: "},
        {"", "events.json is empty"},
        {R"({"videoURL": "file:///r.mov", "width": 1, "height": 1, "pixelsPerPoint": 1e300, "cursor": [], "clicks": []})",
         "\"pixelsPerPoint\" must be between 0.125 and 8"},
        {R"({"videoURL": "file:///r.mov", "width": 1, "height": 1, "pixelsPerPoint": 0, "cursor": [], "clicks": []})",
         "\"pixelsPerPoint\" must be between 0.125 and 8"},
        {"[1, 2]", "not a JSON object"},
        {document("2.5"), "\"width\""},
        {document("\"1920\""), "\"width\""},
        {document("9223372036854775808"), "\"width\" is too large"},
        {document("1e30"), "\"width\" is too large"},
        {R"({"width": 1, "height": 1, "pixelsPerPoint": 1, "cursor": [], "clicks": []})", "\"videoURL\" is missing"},
        {R"({"videoURL": "not a url", "width": 1, "height": 1, "pixelsPerPoint": 1, "cursor": [], "clicks": []})",
         "\"videoURL\""},
        {R"({"videoURL": "https://example.com/raw.mov", "width": 1, "height": 1, "pixelsPerPoint": 1, "cursor": [], "clicks": []})",
         "\"videoURL\""},
        {document("1920", R"(, "cursor": [])"), "\"clicks\" is missing"},
        {document("1920", R"(, "cursor": {}, "clicks": [])"), "\"cursor\" must be an array"},
        {document("1920", R"(, "cursor": [], "clicks": [{"t":0,"x":0,"y":0},{"t":1,"x":0,"y":0},{"t":2,"x":0,"y":0},{"x":0,"y":0}])"),
         "\"clicks[3].t\" is missing"},
        {document("1920", R"(, "cursor": [{"t": 0, "x": "1", "y": 0}], "clicks": [])"), "\"cursor[0].x\""},
        {document("1920", R"(, "cursor": [{"t": 0, "x": 1, "y": 0}, 5], "clicks": [])"), "\"cursor[1]\" must be an object"},
        {document("1920", R"(, "cursor": [], "clicks": [[1]])"), "\"clicks[0]\" must be an object"},
        {document("1920", R"(, "cursor": [], "clicks": {"a": {"t": 0, "x": 0, "y": 0}})"), "\"clicks\" must be an array"},
        {document("1920", R"(, "cursor": [], "clicks": [], "keys": [{"t": 0, "kind": "Space"}])"), "\"keys[0].kind\""},
        {document("1920", R"(, "cursor": [], "clicks": [], "keys": [{"t": 0}])"), "\"keys[0].kind\" is missing"},
        {document("1920", R"(, "cursor": [], "clicks": [], "keys": 3)"), "\"keys\" must be an array"},
        {document("1920", R"(, "cursor": [], "clicks": [], "soundTracks": {})"), "\"soundTracks\" must be an array"},
        {document("1920", R"(, "cursor": [], "clicks": [], "soundTracks": [{"kind": "speaker", "end": "stopped", "origin": 1}])"),
         "\"soundTracks[0].kind\" is not one of microphone, desktop"},
        {document("1920", R"(, "cursor": [], "clicks": [], "soundTracks": [{"kind": "desktop", "end": "sourceGone", "origin": 1, "endedEarly": "soon"}])"),
         "\"soundTracks[0].endedEarly\""},
        {document("1920", R"(, "cursor": [], "clicks": [], "soundTracks": [{"kind": "desktop", "end": "stopped"}])"),
         "\"soundTracks[0].origin\" is missing"},
        {document("1920", R"(, "cursor": [], "clicks": [], "soundTracks": [{"kind": "desktop", "end": "stopped", "origin": 1, "file": "../raw.mov"}])"),
         "\"soundTracks[0].file\" must be a file name in the recording folder"},
        // A lone lead byte: the file is not valid UTF-8.
        {document("1920", std::string(R"(, "cursor": [], "clicks": [], "note": "caf)") + "\xC3\""), "ill-formed UTF-8"},
    };
    // EXPECT lets the remaining cases run after a failure, and the printed document tells which
    // case it was.
    for (const Case& c : cases) {
        const std::string error = decodeError(c.json);
        EXPECT_NE(error.find(c.mentions), std::string::npos) << "document: " << c.json << "\nerror: " << error;
    }
}

TEST(RecordingSession, LoadReportsAMissingFileAndSaveReplacesAFile) {
    const auto folder = std::filesystem::temp_directory_path() / "Reelwright-session-test";
    std::filesystem::create_directories(folder);
    const auto file = folder / "events.json";
    // The folder name is fixed, so a run that was cut off may have left a file behind; without
    // this the load below could find it.
    std::filesystem::remove(file);

    EXPECT_THROW(RecordingSession::load(file), std::runtime_error);

    { std::ofstream(file) << "old contents that are not JSON"; }
    RecordingSession session;
    session.videoURL = folder / "raw.mov";
    session.width = 640;
    session.height = 480;
    session.save(file);
    // The earlier contents do not parse as JSON, so reading 640 back shows that they were
    // replaced, not appended to.
    EXPECT_EQ(RecordingSession::load(file).width, 640);
    std::filesystem::remove_all(folder);
}

TEST(FileURL, PathsRoundTripThroughURLs) {
    // Each path holds characters with a meaning in URLs: a space, a literal % that would otherwise
    // read as the start of an escape, # and ? that would begin a fragment or query, and a
    // character of three UTF-8 bytes.
    const std::filesystem::path paths[] = {"/tmp/raw.mov", "/a b/c%d/raw.mov", "/\xE2\x9C\x93/#?/raw.mov"};
    for (const auto& path : paths) {
        const std::string url = FileURL::fromPath(path);
        // rfind with position 0 is a prefix test. The third slash belongs to the absolute path;
        // the host before it is empty.
        EXPECT_EQ(url.rfind("file:///", 0), 0u) << url;
        EXPECT_EQ(url.find(' '), std::string::npos) << url;
        EXPECT_EQ(FileURL::toPath(url), path) << url;
    }
    // An empty host and localhost both mean this machine. Another host, a text without a scheme
    // and an unescaped space each give no path.
    EXPECT_EQ(FileURL::toPath("file://localhost/tmp/x.mov"), std::filesystem::path("/tmp/x.mov"));
    EXPECT_FALSE(FileURL::toPath("file://server/tmp/x.mov"));
    EXPECT_FALSE(FileURL::toPath("relative/raw.mov"));
    EXPECT_FALSE(FileURL::toPath("file:///tmp/a b.mov"));
}

}  // namespace
}  // namespace reelwright

namespace reelwright {
namespace {

/// The process's peak resident size since the last `resetPeak`, in MiB.
double peakMiB() {
    // The kernel reports this line in kB. The label is six characters long, and stod skips the
    // blanks after it and stops at the unit, so "VmHWM:  8192 kB" gives 8. Without such a line the
    // result is -1, which the caller tests for.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return -1;
}
// On Linux, writing 5 to clear_refs lowers the recorded peak to the current resident size. The
// temporary stream is flushed and closed at the end of the statement, so the reset is done before
// the caller's next reading.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// What the decoder does not read is dropped as it is parsed: a description padded with
// millions of values in members of no known name, or inside values that should be numbers,
// costs no memory (as a tree of JSON values it would take 16 bytes and more a value), and
// the decoder still says what a value should have been.
TEST(RecordingSession, UnknownMembersAndNestedPaddingAreDroppedAsParsed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own shadow and quarantine memory would be counted";
#endif
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("Reelwright-padding-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    // Builds one array of four million zeros, 8,000,001 bytes of text.
    std::string padding = "[0";
    for (int i = 1; i < 4'000'000; ++i) padding += ",0";
    padding += "]";
    struct Case {
        const char* why;
        std::string tail;
        std::string error;  // empty: decodes, with one cursor sample
    };
    // The cases hold their own copies of the padding, all allocated before the first reset, so
    // they belong to the baseline and not to the measured growth.
    const Case cases[] = {
        {"an unknown top member", R"(, "clicks": [], "cursor": [{"t": 0, "x": 1, "y": 2}], "note": )" + padding, ""},
        {"an unknown item member", R"(, "clicks": [], "cursor": [{"t": 0, "x": 1, "y": 2, "trail": )" + padding + "}]", ""},
        {"a time that is an array", R"(, "clicks": [], "cursor": [{"t": )" + padding + R"(, "x": 1, "y": 2}])",
         "\"cursor[0].t\" must be a number, not array"},
        {"a list inside a list's item", R"(, "clicks": [], "cursor": [{"t": 0, "x": 1, "y": [)" + padding + "]}])",
         "\"cursor[0].y\" must be a number, not array"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto file = folder / "events.json";
        // The joined document is a temporary that dies with this statement. Writing it before the
        // reset keeps its memory out of the peak that is measured.
        std::ofstream(file, std::ios::trunc) << document("64", c.tail);
        resetPeak();
        const double before = peakMiB();
        ASSERT_GT(before, 0) << "no VmHWM to read";
        try {
            // Reads from the file, so the test itself holds no joined document while the peak is
            // measured.
            const RecordingSession session = RecordingSession::load(file);
            EXPECT_TRUE(c.error.empty());
            EXPECT_EQ(session.cursor.size(), 1u);
        } catch (const SessionDecodeError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            // Needed beside the search above, because an empty expected text is found in any
            // message. Without it, a refusal in a case that should decode would pass.
            EXPECT_FALSE(c.error.empty()) << e.what();
        }
        // Four million values as a JSON tree: 64 MiB at the least.
        EXPECT_LT(peakMiB() - before, 16);
    }
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace reelwright
