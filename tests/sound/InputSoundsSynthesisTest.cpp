// The synthesised sounds: exact samples, peaks, the sound bank's sharing, hit lists.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "sound/InputSounds.h"

namespace reelwright {
namespace {

// A second, deliberately plain rendering of the sound recipes, kept apart from the
// product's code: every layer written out as a formula, the noise generator inline.
struct Reference {
    // Seeded by the braces at each use, as in Reference g{seed}. Noise depends on the seed and on
    // how many values were drawn before, so the layers must draw in the same order as the sounds
    // they are compared with.
    std::uint32_t state;
    double previous = 0;

    // One step of a linear congruential generator, wrapping modulo 2^32. The top 24 bits map to -1
    // up to just under 1: 0 gives -1, 0x800000 gives 0.
    double noise() {
        state = state * 1664525u + 1013904223u;
        double n = 2.0 * ((state >> 8) / 16777216.0) - 1.0;
        // Half the difference to the previous value keeps the result inside -1...1 and takes out
        // the low frequencies. The first draw has previous = 0 and so yields n / 2.
        double d = 0.5 * (n - previous);
        previous = n;
        return d;
    }

    // Works on its own copy. Dividing before multiplying matters to the last bit: the largest
    // sample becomes exactly 1 or -1 and then exactly the peak, which lets the test compare peaks
    // with ==.
    static std::vector<float> normalise(std::vector<float> s, float peak) {
        float m = 0;
        for (float x : s) m = std::fabs(x) > m ? std::fabs(x) : m;
        // Silence has m = 0 and is returned as it came; dividing would turn it into NaN.
        if (m > 0)
            for (float& x : s) x = x / m * peak;
        return s;
    }

    // Two strokes in 6240 samples, 0.13 s at 48 kHz: the press from the start, and a quieter
    // release from sample 3600 (75 ms) whose 2640 samples end exactly at the buffer's end.
    static std::vector<float> click() {
        const double pi = 3.14159265358979323846;
        Reference g{0x20CFC05Du};
        std::vector<float> s(6240);
        for (int i = 0; i < 6240; ++i) {
            double t = i / 48000.0;
            // The layers are summed as doubles and rounded to float once. Splitting the sum into
            // several float additions could change the low bits.
            s[i] += float(1.4 * exp(-2600 * t) * g.noise() + 0.8 * exp(-1900 * t) * sin(2 * pi * 5200 * t)
                          + 0.6 * exp(-1000 * t) * sin(2 * pi * 2700 * t) + 0.35 * exp(-380 * t) * sin(2 * pi * 950 * t));
        }
        for (int j = 0; j < 2640; ++j) {
            double u = j / 48000.0;
            double a = 0.7 * exp(-2200 * u) * sin(2 * pi * 4600 * u);
            // The same generator runs on from the press: the release's first noise value is the
            // 6241st drawn. Seeding afresh here would change the fingerprint.
            double b = 1.2 * exp(-3200 * u) * g.noise();
            s[3600 + j] += float(0.5 * (a + b + 0.3 * exp(-500 * u) * sin(2 * pi * 1100 * u)));
        }
        return normalise(s, 0.95f);
    }

    // Common recipe of the key sounds: n samples in all, a body tone at fb Hz, a brighter short
    // tone at fc Hz, and a second, softer stroke from sample r to the end. The space key has n =
    // 11520 (0.24 s) and r = 5280 (0.11 s).
    static std::vector<float> key(int n, double fb, double fc, int r, std::uint32_t seed, float peak) {
        const double pi = 3.14159265358979323846;
        Reference g{seed};
        std::vector<float> s(n);
        for (int i = 0; i < n; ++i) {
            double t = i / 48000.0;
            double body = 0.9 * exp(-55 * t) * sin(2 * pi * fb * t);
            s[i] += float(body + 0.9 * exp(-1500 * t) * g.noise() + 0.3 * exp(-420 * t) * sin(2 * pi * fc * t));
        }
        // Time u restarts at 0 for the second stroke, whose body sounds a quarter higher: 175 Hz
        // for a first body of 140 Hz. It is added over the still fading first stroke, and r must
        // not be negative.
        for (int k = r; k < n; ++k) {
            double u = (k - r) / 48000.0;
            s[k] += float(0.35 * (0.8 * exp(-2000 * u) * g.noise() + 0.6 * exp(-80 * u) * sin(2 * pi * 1.25 * fb * u)));
        }
        return normalise(s, peak);
    }

    // Variant v shifts pitch, second stroke and seed; the peak cycles through three levels. For v
    // = 5 that is fb 280 Hz, fc 2200 Hz, r 5040 and v % 3 = 2, so 0.55f + 0.05f * 2. The seed
    // arithmetic wraps in 32 bits on purpose of being unsigned.
    static std::vector<float> regular(int v) {
        const std::uint32_t seed = ((std::uint32_t(v) * 0x9E3779B1u) | 1u) + 0xCDAB8924u;
        const float peak = 0.55f + 0.05f * float(v % 3);
        return key(9600, 210 + 14 * v, 1750 + 90 * v, 4080 + 192 * v, seed, peak);
    }
};

// Comparing patterns instead of values tells 0.0f from -0.0f and lets a NaN equal itself.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

/// FNV-1a over the samples' bit patterns, little-endian.
std::uint64_t fingerprint(std::span<const float> s) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (float f : s) {
        std::uint32_t b = bits(f);
        for (int k = 0; k < 4; ++k) {
            // Shifting takes the lowest byte first whatever the host's byte order, so the pinned
            // numbers hold on either kind of machine.
            h ^= (b >> (8 * k)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    }
    return h;
}

float peakOf(std::span<const float> s) {
    float m = 0;
    for (float x : s) m = std::max(m, std::fabs(x));
    return m;
}

struct SoundCase {
    const char* name;
    // Function pointers, not finished sounds: filling the table builds nothing, and a sound is
    // first asked for inside a test.
    std::span<const float> (*sound)();
    std::vector<float> (*reference)();
    std::size_t length;
    float peak;
    // Pinned from a separate rendering of the same formulas in another language, so a
    // change of compiler, library or build flags that moves a single bit shows up here.
    std::uint64_t fingerprint;
    // Bit patterns of two single samples. When the fingerprint differs, they help tell a sound
    // wrong from its start from one that drifts later.
    std::uint32_t sample1, sample100;
};

// There are six variants, so v must be 0...5; the index isn't checked here.
std::span<const float> regular(int v) { return InputSounds::regularKeys()[std::size_t(v)]; }

// The mouse click must stay first, since the thread test reads soundCases[0]. Peaks are written as
// the sums that produce them where it matters: 0.55f + 0.1f rounds to the float just above 0.65f,
// so writing 0.65f would fail the exact comparison.
const SoundCase soundCases[] = {
    {"mouseClick", InputSounds::mouseClick, Reference::click, 6240, 0.95f, 0x573DE58937416F20ull, 0x3DB09E44, 0xBD373A53},
    {"spaceKey", InputSounds::spaceKey, [] { return Reference::key(11520, 140, 1300, 5280, 0x538453D7u, 0.7f); }, 11520, 0.7f,
     0xAADD558B90BB1BD1ull, 0x3E454FFD, 0x3EFACBC9},
    {"enterKey", InputSounds::enterKey, [] { return Reference::key(10560, 170, 1500, 4800, 0xF1BBCD89u, 0.75f); }, 10560, 0.75f,
     0xD7E505C0D05F0C65ull, 0x3E3C536C, 0x3EFFE829},
    {"deleteKey", InputSounds::deleteKey, [] { return Reference::key(9600, 195, 1650, 4320, 0x8FF34739u, 0.6f); }, 9600, 0.6f,
     0x97F79BDC0B64C883ull, 0x3D49D3D6, 0x3E83CC27},
    {"regular0", [] { return regular(0); }, [] { return Reference::regular(0); }, 9600, 0.55f, 0xC06E92AC6B138D62ull, 0xBE0043D9, 0x3DD6F0F6},
    {"regular1", [] { return regular(1); }, [] { return Reference::regular(1); }, 9600, 0.6f, 0xAA410933A2B7484Cull, 0x3E75C7BD, 0x3D014FAD},
    {"regular2", [] { return regular(2); }, [] { return Reference::regular(2); }, 9600, 0.55f + 0.1f, 0xC28846352095B36Cull, 0x3E82CC7C, 0x3D1DFCDC},
    {"regular3", [] { return regular(3); }, [] { return Reference::regular(3); }, 9600, 0.55f, 0x2ECC1DD852A28EC6ull, 0x3DE51E97, 0x3C018AC4},
    {"regular4", [] { return regular(4); }, [] { return Reference::regular(4); }, 9600, 0.6f, 0xE93F716B9C13C595ull, 0x3E0797EF, 0xBDFD0D71},
    {"regular5", [] { return regular(5); }, [] { return Reference::regular(5); }, 9600, 0.55f + 0.1f, 0xED4C4F0D66274013ull, 0x3D13E8BE, 0xBE938EAA},
};

TEST(InputSoundsSynthesis, EverySoundMatchesTheFormulasBitForBit) {
    for (const SoundCase& c : soundCases) {
        SCOPED_TRACE(c.name);
        const std::span<const float> s = c.sound();
        ASSERT_EQ(s.size(), c.length);
        const std::vector<float> expected = c.reference();
        std::size_t mismatches = 0;
        // Mismatches are counted, so a changed formula gives one failure with a number and not
        // thousands of lines.
        for (std::size_t i = 0; i < s.size(); ++i) mismatches += bits(s[i]) != bits(expected[i]);
        EXPECT_EQ(mismatches, 0u);
        EXPECT_EQ(peakOf(s), c.peak);
        EXPECT_EQ(fingerprint(s), c.fingerprint);
        EXPECT_EQ(bits(s[1]), c.sample1);
        EXPECT_EQ(bits(s[100]), c.sample100);
    }
}

TEST(InputSoundsSynthesis, SoundsAreBuiltOnceAndShared) {
    EXPECT_EQ(InputSounds::mouseClick().data(), InputSounds::mouseClick().data());
    EXPECT_EQ(InputSounds::regularKeys().size(), 6u);
    EXPECT_EQ(InputSounds::regularKeys().data(), InputSounds::regularKeys().data());
    // The six variants are distinct sounds, not one sound six times.
    for (std::size_t a = 0; a < 6; ++a)
        for (std::size_t b = a + 1; b < 6; ++b)
            EXPECT_NE(InputSounds::regularKeys()[a], InputSounds::regularKeys()[b]) << a << " vs " << b;
}

TEST(InputSoundsSynthesis, ThreadsAskingAtOnceGetTheSameSounds) {
    // Run alone (as CTest runs each test), this is the sounds' first use in the process.
    constexpr int threads = 4;
    // Sized before the threads start, and thread k writes slot k alone, so no lock is needed.
    std::vector<std::vector<const float*>> seen(threads);
    {
        // The jthreads join when this scope closes, so the slots are complete before they are
        // compared below.
        std::vector<std::jthread> pool;
        for (int k = 0; k < threads; ++k)
            pool.emplace_back([&seen, k] {
                seen[k] = {InputSounds::regularKeys()[0].data(), InputSounds::mouseClick().data(),
                           InputSounds::spaceKey().data(), InputSounds::enterKey().data(),
                           InputSounds::deleteKey().data()};
            });
    }
    // These are addresses: a sound built twice would show up even if both copies held equal
    // samples.
    for (int k = 1; k < threads; ++k) EXPECT_EQ(seen[k], seen[0]);
    EXPECT_EQ(fingerprint(InputSounds::mouseClick()), soundCases[0].fingerprint);
}

TEST(InputSoundsHits, ClickHitsFollowTheClickListUnsortedAndUnfiltered) {
    RecordingSession session;
    // Out of order and with a time before zero; the expected hits keep both as they stand.
    session.clicks = {{2.5, 10, 20}, {-0.3, 0, 0}, {1.0, 5, 5}};
    const auto hits = InputSounds::clickHits(session);
    ASSERT_EQ(hits.size(), 3u);
    const double times[] = {2.5, -0.3, 1.0};
    for (std::size_t i = 0; i < hits.size(); ++i) {
        EXPECT_EQ(hits[i].time, times[i]);
        EXPECT_EQ(hits[i].sound.data(), InputSounds::mouseClick().data()) << "hits refer to the shared sound";
        EXPECT_EQ(hits[i].sound.size(), InputSounds::mouseClick().size());
    }
    EXPECT_TRUE(InputSounds::keyHits(session).empty()) << "absent keys give no key hits";
    // Now the key list is present but empty, which must give the same result as an absent one.
    session.keys = std::vector<KeyEvent>{};
    EXPECT_TRUE(InputSounds::keyHits(session).empty());
    EXPECT_EQ(InputSounds::clickHits(session).size(), 3u);
}

TEST(InputSoundsHits, KeySoundsFollowKindAndRunningIndex) {
    using K = KeyKind;
    // Sounds are told apart by the address of their shared samples, not by their contents.
    const auto variant = [](int v) { return InputSounds::regularKeys()[std::size_t(v)].data(); };
    struct Case {
        const char* name;
        std::vector<K> kinds;
        std::vector<const float*> sounds;
    };
    // In these cases a regular key at position i, counted over all kinds, gets variant (i + 3) %
    // 6: position 0 gives 3, position 3 gives 0, position 6 gives 3 again.
    const Case cases[] = {
        {"six regular keys cycle 3, 4, 5, 0, 1, 2 and wrap",
         {K::regular, K::regular, K::regular, K::regular, K::regular, K::regular, K::regular},
         {variant(3), variant(4), variant(5), variant(0), variant(1), variant(2), variant(3)}},
        {"a special key still advances the index",
         {K::regular, K::regular, K::space, K::regular},
         {variant(3), variant(4), InputSounds::spaceKey().data(), variant(0)}},
        {"each special kind has its own sound",
         {K::enter, K::delete_, K::space, K::regular},
         {InputSounds::enterKey().data(), InputSounds::deleteKey().data(), InputSounds::spaceKey().data(), variant(0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSession session;
        // A click that must not turn up among the key hits: their number is compared with the keys
        // alone.
        session.clicks = {{0.5, 1, 1}};
        session.keys.emplace();
        // Multiples of 0.25 are exact in binary, so the times can be compared with ==.
        for (std::size_t i = 0; i < c.kinds.size(); ++i) session.keys->push_back({0.25 * double(i), c.kinds[i]});
        const auto hits = InputSounds::keyHits(session);
        ASSERT_EQ(hits.size(), c.kinds.size());
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].sound.data(), c.sounds[i]) << "key " << i;
            EXPECT_EQ(hits[i].time, 0.25 * double(i));
        }
    }
}

TEST(InputSoundsNormalized, ScalesTheLargestMagnitudeToThePeak) {
    struct Case {
        const char* name;
        std::vector<float> in;
        float peak;
        std::vector<float> out;
    };
    // In the third case the largest magnitude is 2, so 0.5 becomes 0.25 and -2 becomes -1; in the
    // last, 0.1 is raised to 0.8 and -0.05 to -0.4.
    const Case cases[] = {
        {"empty stays empty", {}, 0.9f, {}},
        {"silence stays silence", {0.0f, -0.0f, 0.0f}, 0.9f, {0.0f, -0.0f, 0.0f}},
        {"a negative extreme counts by magnitude", {0.5f, -2.0f, 1.0f}, 1.0f, {0.25f, -1.0f, 0.5f}},
        {"quiet samples are raised", {0.1f, -0.05f}, 0.8f, {0.8f, -0.4f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto out = InputSounds::normalized(c.in, c.peak);
        ASSERT_EQ(out.size(), c.out.size());
        // Compared by bits so that the -0.0f in the silent case has to keep its sign.
        for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(bits(out[i]), bits(c.out[i])) << i;
    }
}

}  // namespace
}  // namespace reelwright
