/*
 * Decides which combinations of container, codecs and frame rate an export may have and translates
 * an accepted one into settings for the writers. A format starts in forFile, which picks defaults
 * by file extension, and passes by value through the with functions, which return a changed copy
 * or throw std::invalid_argument. movieSettings, audioSettings and gifSettings run validate first,
 * so a format filled in by hand meets the same rules. The codec and rate tables feed both the
 * checks and the choices listed in messages, which keeps the two in step.
 */
#include "media/ExportFormats.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include "media/VaapiEncoder.h"

namespace reelwright::ExportFormats {

namespace {

using Container = ExportFormat::Container;
using VideoCodec = ExportFormat::VideoCodec;
using AudioCodec = ExportFormat::AudioCodec;
using Quality = ExportFormat::Quality;

// The order is also the one rateChoices shows: 60|30.
constexpr std::array movieRates = {60, 30};
// GIF delays are in hundredths of a second: these rates keep them even or nearly so.
constexpr std::array gifRates = {10, 15, 20, 25, 30};
// Has to be one of gifRates, or forFile would return a format that validate refuses.
constexpr int gifDefaultRate = 15;

/// The video codecs a container takes, the first its default.
std::vector<VideoCodec> codecsOf(Container container) {
    switch (container) {
    case Container::mp4: return {VideoCodec::h264, VideoCodec::hevc};
    case Container::webm: return {VideoCodec::vp9, VideoCodec::av1};
    case Container::gif: return {VideoCodec::gif};
    }
    // Reached only by a value outside the enumeration; the empty list then makes validate refuse
    // any codec.
    return {};
}

// A container has exactly one sound codec, so validate compares against this value instead of
// searching a list.
AudioCodec audioOf(Container container) {
    switch (container) {
    case Container::mp4: return AudioCodec::aac;
    case Container::webm: return AudioCodec::opus;
    case Container::gif: return AudioCodec::none;
    }
    return AudioCodec::none;
}

// Joins the values into one string, with name turning each into text: movieRates gives 60|30. The
// bar is added only once text holds something, so none leads, and an empty list gives an empty
// string.
template <typename Values, typename Name>
std::string choices(const Values& values, Name name) {
    std::string text;
    for (const auto& v : values) {
        if (!text.empty()) text += '|';
        text += name(v);
    }
    return text;
}

std::string codecChoices(Container container) {
    return choices(codecsOf(container), [](VideoCodec c) { return std::string(nameOf(c)); });
}

std::string rateChoices(Container container) {
    auto name = [](int r) { return std::to_string(r); };
    return container == Container::gif ? choices(gifRates, name) : choices(movieRates, name);
}

bool rateFits(Container container, int fps) {
    if (container == Container::gif) return std::find(gifRates.begin(), gifRates.end(), fps) != gifRates.end();
    return std::find(movieRates.begin(), movieRates.end(), fps) != movieRates.end();
}

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values other than EOF, and a plain char above 127 may
    // be negative, hence the cast.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

// forFile compares the lower-cased extension with these names, so they must stay in lower case and
// equal the extension without its dot.
std::string_view nameOf(Container container) {
    switch (container) {
    case Container::mp4: return "mp4";
    case Container::webm: return "webm";
    case Container::gif: return "gif";
    }
    return "?";
}

// withVideoCodec matches lower-cased input against these names; one with a capital letter could
// not be chosen.
std::string_view nameOf(VideoCodec codec) {
    switch (codec) {
    case VideoCodec::h264: return "h264";
    case VideoCodec::hevc: return "hevc";
    case VideoCodec::vp9: return "vp9";
    case VideoCodec::av1: return "av1";
    case VideoCodec::gif: return "gif";
    }
    return "?";
}

std::string_view nameOf(AudioCodec codec) {
    switch (codec) {
    case AudioCodec::aac: return "aac";
    case AudioCodec::opus: return "opus";
    case AudioCodec::none: return "none";
    }
    return "?";
}

// withQuality matches its input against these names, but its error message spells them out
// separately, so a change here needs one there.
std::string_view nameOf(Quality quality) {
    switch (quality) {
    case Quality::standard: return "standard";
    case Quality::high: return "high";
    case Quality::small: return "small";
    }
    return "?";
}

// Goes by the name alone, so the file need not exist. "talk.WEBM" gives webm with vp9, opus and 60
// frames per second; quality and encoder keep the defaults of ExportFormat.
ExportFormat forFile(const std::filesystem::path& file) {
    const std::string extension = lower(file.extension().string());
    for (Container c : {Container::mp4, Container::webm, Container::gif}) {
        // The extension comes with its dot. Its size is tested first because substr(1) throws
        // std::out_of_range on an empty string, which is what a file named "talk" has.
        if (extension.size() < 2 || extension.substr(1) != nameOf(c)) continue;
        ExportFormat format;
        format.container = c;
        // The first entry of codecsOf is the default, so reordering that list changes what exports
        // use.
        format.video = codecsOf(c).front();
        format.audio = audioOf(c);
        format.fps = c == Container::gif ? gifDefaultRate : 60;
        return format;
    }
    throw std::invalid_argument("Cannot export to \"" + file.string() + "\": the file name must end in .mp4|.webm|.gif");
}

// An unknown name and a known codec that does not fit the container get different messages, both
// listing the container's codecs. hardware is left as it was: an mp4 set to gpu and then to hevc
// is returned from here, but validate refuses it.
ExportFormat withVideoCodec(ExportFormat format, std::string_view name) {
    const std::string wanted = lower(name);
    for (VideoCodec c : {VideoCodec::h264, VideoCodec::hevc, VideoCodec::vp9, VideoCodec::av1, VideoCodec::gif}) {
        if (wanted != nameOf(c)) continue;
        const auto fitting = codecsOf(format.container);
        if (std::find(fitting.begin(), fitting.end(), c) == fitting.end())
            throw std::invalid_argument("Video codec \"" + std::string(name) + "\" cannot go into ." +
                                        std::string(nameOf(format.container)) + ": choose " +
                                        codecChoices(format.container));
        format.video = c;
        return format;
    }
    throw std::invalid_argument("Unknown video codec \"" + std::string(name) + "\": choose " +
                                codecChoices(format.container));
}

ExportFormat withQuality(ExportFormat format, std::string_view name) {
    const std::string wanted = lower(name);
    for (Quality q : {Quality::standard, Quality::high, Quality::small}) {
        if (wanted != nameOf(q)) continue;
        format.quality = q;
        return format;
    }
    throw std::invalid_argument("Unknown quality \"" + std::string(name) + "\": choose standard|high|small");
}

// Checks against the container the format has now and leaves the rest of the format alone; 15
// passes for a gif and throws for an mp4.
ExportFormat withFrameRate(ExportFormat format, int fps) {
    if (!rateFits(format.container, fps))
        throw std::invalid_argument("Frame rate " + std::to_string(fps) + " is not offered for ." +
                                    std::string(nameOf(format.container)) + ": choose " +
                                    rateChoices(format.container));
    format.fps = fps;
    return format;
}

ExportFormat withEncoder(ExportFormat format, std::string_view name) {
    const std::string wanted = lower(name);
    if (wanted == "software") {
        format.hardware = false;
        return format;
    }
    if (wanted != "gpu") throw std::invalid_argument("Unknown encoder \"" + std::string(name) + "\": choose software|gpu");
    // Looks at the codec chosen so far, so hevc followed by gpu is refused here already.
    if (format.video != VideoCodec::h264)
        throw std::invalid_argument("Encoder \"gpu\" encodes H.264 only: choose software, or the h264 codec");
    // Records the wish only; whether a render node exists is not asked here but by
    // hardwareOffered.
    format.hardware = true;
    return format;
}

// Looks for a render node on each call and remembers nothing between calls.
bool hardwareOffered() { return VaapiEncoder::renderNode("/dev/dri").has_value(); }

// Throws at the first broken rule, in the order encoder, video codec, sound, frame rate. The
// fields of ExportFormat are public, so a format need not have come through the with functions.
void validate(const ExportFormat& format) {
    if (format.hardware && format.video != VideoCodec::h264)
        throw std::invalid_argument("Encoder \"gpu\" encodes H.264 only: choose software, or the h264 codec");
    const auto fitting = codecsOf(format.container);
    if (std::find(fitting.begin(), fitting.end(), format.video) == fitting.end())
        throw std::invalid_argument("Video codec \"" + std::string(nameOf(format.video)) + "\" cannot go into ." +
                                    std::string(nameOf(format.container)) + ": choose " +
                                    codecChoices(format.container));
    // An mp4 with opus fails here, and so does a gif with anything but none.
    if (format.audio != audioOf(format.container))
        throw std::invalid_argument("Sound \"" + std::string(nameOf(format.audio)) + "\" cannot go into ." +
                                    std::string(nameOf(format.container)) + ": it takes " +
                                    std::string(nameOf(audioOf(format.container))));
    if (!rateFits(format.container, format.fps))
        throw std::invalid_argument("Frame rate " + std::to_string(format.fps) + " is not offered for ." +
                                    std::string(nameOf(format.container)) + ": choose " +
                                    rateChoices(format.container));
}

MovieWriterSettings movieSettings(const ExportFormat& format, int width, int height) {
    validate(format);
    // validate accepts a correct GIF format, so it has to be turned away separately.
    if (format.container == Container::gif)
        throw std::invalid_argument("A GIF is written by GifWriter, not MovieWriter");
    MovieWriterSettings s = MovieWriterSettings::constantRate(width, height, format.fps);
    // Quality small gets standardBitRate too; what sets it apart is the constantQuality added in
    // the branches below.
    s.averageBitRate = format.quality == Quality::high ? highBitRate : standardBitRate;
    // Speeds and constant-quality rates measured by bench/formats.cpp on 1080p screen
    // pictures (SSIM against the pictures given, dense scrolling text the hard case).
    switch (format.video) {
    case VideoCodec::h264:
        s.preset = std::string(h264Preset);
        s.hardware = format.hardware;
        // A lower number means better quality and a larger file. The scales differ between codecs,
        // so 23 here and 36 for VP9 cannot be compared.
        if (format.quality == Quality::small) s.constantQuality = 23;
        break;
    case VideoCodec::hevc:
        s.codec = MovieWriterSettings::Codec::hevc;
        // x265's slower presets bought no SSIM on screen text (0.63x the speed); at CRF 26 dense
        // text fell to 0.973, at 20 it keeps 0.991.
        s.preset = std::string("superfast");
        if (format.quality == Quality::small) s.constantQuality = 20;
        break;
    case VideoCodec::vp9:
        s.codec = MovieWriterSettings::Codec::vp9;
        // Both WebM codecs have to name their container; the h264 and hevc branches leave it at
        // the default of the settings.
        s.container = MovieWriterSettings::Container::webm;
        // In libvpx's real-time mode cpu-used 8 is the fastest: 1080p screen work at 1.3x real
        // time on two cores for the encoder alone, SSIM 0.99981 (0.99986 in "good" mode at 6,
        // 4.5x the time), which a WebM export needs to keep up with the recording.
        s.preset = std::string("8");
        if (format.quality == Quality::small) s.constantQuality = 36;
        break;
    case VideoCodec::av1:
        s.codec = MovieWriterSettings::Codec::av1;
        s.container = MovieWriterSettings::Container::webm;
        // SVT-AV1's presets run 0 (slowest) to 13: 12 is 2.3x faster than 10 but its files are
        // twice the size at CRF 35 for less SSIM, and small files are what AV1 is for.
        s.preset = std::string("10");
        if (format.quality == Quality::small) s.constantQuality = 35;
        break;
    // Not reached: validate allows this codec only in a GIF, and those were refused above.
    case VideoCodec::gif: break;
    }
    return s;
}

// Sets no channel count, so the default of 1 holds; a caller with stereo samples has to change it
// in the result.
AudioFileWriter::Settings audioSettings(const ExportFormat& format) {
    validate(format);
    switch (format.audio) {
    case AudioCodec::aac: return AudioFileWriter::Settings{.sampleRate = 48000, .bitRate = 128000};
    case AudioCodec::opus:
        return AudioFileWriter::Settings{
            .sampleRate = 48000, .bitRate = 96000, .codec = AudioFileWriter::Settings::Codec::opus};
    // A valid GIF format ends up here and leaves through the throw below, so callers must ask for
    // sound settings only when the format has sound.
    case AudioCodec::none: break;
    }
    throw std::invalid_argument("A ." + std::string(nameOf(format.container)) + " has no sound");
}

GifWriterSettings gifSettings(const ExportFormat& format, int width, int height) {
    validate(format);
    if (format.container != Container::gif) throw std::invalid_argument("Only a GIF is written by GifWriter");
    GifWriterSettings s;
    s.width = width;
    s.height = height;
    s.fps = format.fps;
    // The cap for standard, which also keeps the default dither of GifWriterSettings.
    int widest = 720;
    switch (format.quality) {
    case Quality::standard: break;
    case Quality::high:
        widest = 960;
        s.dither = "sierra2_4a";
        break;
    case Quality::small:
        widest = 480;
        s.dither = "none";
        break;
    }
    // Only ever narrows the picture: a width of 1920 becomes 720 at standard, 960 at high and 480
    // at small, while a width of 400 stays 400.
    s.outputWidth = std::min(width, widest);
    return s;
}

}  // namespace reelwright::ExportFormats
