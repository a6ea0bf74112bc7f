/*
 * Turns an export's size class and shape into a frame for the composer, and translates both to and
 * from the names users type. An automatic shape yields just a width, and FrameComposer::layout
 * finds the height; a fixed shape yields an exact frame with a flag for following the pointer.
 * Either is narrowed to the quality's cap for a GIF. size runs the layout on that same frame, so
 * its result agrees with what the composer is given.
 */
#include "render/ExportChoices.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <stdexcept>
#include <string>

#include "compose/FrameComposer.h"
#include "media/ExportFormats.h"

namespace reelwright::ExportCanvas {

namespace {

using Size = ExportChoices::Size;
using Shape = ExportChoices::Shape;

// The order here is the order of the names in the error messages, and a value missing from its
// table can't be found by name.
constexpr std::array sizes = {Size::original, Size::p2160, Size::p1440, Size::p1080, Size::p720, Size::p480};
constexpr std::array shapes = {Shape::automatic, Shape::landscape16x9, Shape::portrait9x16, Shape::square1x1,
                               Shape::standard4x3};

/// Below this share of the screen's width over height a shape follows the pointer: a 4:3
/// frame of a 16:9 screen (0.75) still shows the whole screen well, a square one (0.56) not.
constexpr double followBelow = 0.7;

// Halves, rounds and doubles: 853.33 gives 427 and so 854, while 1012.5 gives 506 and so 1012.
std::int64_t nearestEven(double v) { return 2 * std::llround(v / 2); }

std::string lower(std::string_view text) {
    std::string out(text);
    // tolower is undefined for most negative values, which a plain char can hold for non-ASCII
    // bytes, hence the cast.
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

template <typename Values, typename Name>
std::string choices(const Values& values, Name name) {
    std::string text;
    for (const auto& v : values) {
        if (!text.empty()) text += '|';
        text += name(v);
    }
    return text;
}

/// The shape's width over height; 0 for the automatic shape.
double ratioOf(Shape shape) {
    switch (shape) {
    case Shape::automatic: return 0;
    case Shape::landscape16x9: return 16.0 / 9.0;
    case Shape::portrait9x16: return 9.0 / 16.0;
    case Shape::square1x1: return 1;
    case Shape::standard4x3: return 4.0 / 3.0;
    }
    return 0;
}

/// The size's short side, pixels (not for "original").
std::int64_t shortSide(Size size, const RecordingSession& recording) {
    switch (size) {
    case Size::original: return std::max<std::int64_t>(2, std::min(recording.width, recording.height));
    case Size::p2160: return 2160;
    case Size::p1440: return 1440;
    case Size::p1080: return 1080;
    case Size::p720: return 720;
    case Size::p480: return 480;
    }
    return 1080;
}

/// The automatic shape's width class: the 16:9 width of the size, or the recording's width.
std::int64_t widthClass(Size size, const RecordingSession& recording) {
    if (size == Size::original) return std::max<std::int64_t>(2, recording.width);
    return nearestEven(double(shortSide(size, recording)) * 16.0 / 9.0);
}

/// A fixed shape's standard frame, both sides even and within the largest canvas.
std::pair<std::int64_t, std::int64_t> standardFrame(const ExportChoices& choices, const RecordingSession& recording) {
    const double ratio = ratioOf(choices.shape);
    const double s = double(shortSide(choices.size, recording));
    // The short side is the height of a wide shape and the width of a tall one: 1080 in 9:16 gives
    // a height of 1080 / 0.5625 = 1920.
    double w = ratio >= 1 ? s * ratio : s, h = ratio >= 1 ? s : s / ratio;
    // As tall as the recording: the screen's pixels then fill the card's height one to one.
    if (choices.size == Size::original) {
        h = double(std::max<std::int64_t>(2, recording.height));
        w = h * ratio;
    }
    // One factor for both sides keeps the ratio, and its limit of 1 means a frame is made smaller
    // here but not larger.
    const double fit = std::min(1.0, double(FrameComposer::maxCanvasSide) / std::max(w, h));
    w *= fit;
    h *= fit;
    return {std::max<std::int64_t>(2, nearestEven(w)), std::max<std::int64_t>(2, nearestEven(h))};
}

bool isGif(const ExportChoices& choices) { return choices.format.container == ExportFormat::Container::gif; }

/// The widest GIF the format's quality allows.
std::int64_t gifCap(const ExportFormat& format) {
    // Asks with the largest canvas width, so that the width returned is the quality's cap and not
    // that of a smaller frame.
    return ExportFormats::gifSettings(format, int(FrameComposer::maxCanvasSide), 2).outputWidth;
}

}  // namespace

bool follows(const ExportChoices& choices, const RecordingSession& recording) {
    const double ratio = ratioOf(choices.shape);
    // Ratio 0 is the automatic shape, and the size tests keep the division below from a zero
    // height.
    if (ratio == 0 || recording.width <= 0 || recording.height <= 0) return false;
    // A 2880 x 1800 screen is 1.6, so the limit is 1.12: 1:1 follows, and 4:3, at 1.33, doesn't.
    return ratio < followBelow * double(recording.width) / double(recording.height);
}

OutputFrame frame(const ExportChoices& choices, const RecordingSession& recording) {
    if (choices.shape == Shape::automatic) {
        std::int64_t w = widthClass(choices.size, recording);
        if (isGif(choices)) w = std::min(w, gifCap(choices.format));
        return OutputFrame(w);
    }
    auto [w, h] = standardFrame(choices, recording);
    if (isGif(choices) && w > gifCap(choices.format)) {
        const std::int64_t cap = gifCap(choices.format);
        // The height is scaled while w still holds the old width. A 1920 x 1080 frame with a cap
        // of 720 gives 405, halfway between two even numbers, and llround takes it up to 406.
        h = std::max<std::int64_t>(2, nearestEven(double(h) * double(cap) / double(w)));
        w = cap;
    }
    return OutputFrame::exact(w, h, follows(choices, recording));
}

std::pair<int, int> size(const ExportChoices& choices, const RecordingSession& recording, double padding) {
    const IntRect canvas = FrameComposer::layout(recording, padding, frame(choices, recording)).canvas;
    return {int(canvas.width), int(canvas.height)};
}

std::string_view nameOf(Size size) {
    switch (size) {
    case Size::original: return "original";
    case Size::p2160: return "2160p";
    case Size::p1440: return "1440p";
    case Size::p1080: return "1080p";
    case Size::p720: return "720p";
    case Size::p480: return "480p";
    }
    return "?";
}

std::string_view nameOf(Shape shape) {
    switch (shape) {
    case Shape::automatic: return "auto";
    case Shape::landscape16x9: return "16:9";
    case Shape::portrait9x16: return "9:16";
    case Shape::square1x1: return "1:1";
    case Shape::standard4x3: return "4:3";
    }
    return "?";
}

Size sizeNamed(std::string_view name) {
    // Only the input is lowered, so the names in nameOf must be lower case to match; 1080P finds
    // 1080p.
    const std::string wanted = lower(name);
    for (Size s : sizes)
        if (wanted == nameOf(s)) return s;
    throw std::invalid_argument("Unknown size \"" + std::string(name) + "\": choose " +
                                choices(sizes, [](Size s) { return std::string(nameOf(s)); }));
}

Shape shapeNamed(std::string_view name) {
    const std::string wanted = lower(name);
    for (Shape s : shapes)
        if (wanted == nameOf(s)) return s;
    // The message quotes the name as it was typed, not the lowered copy.
    throw std::invalid_argument("Unknown shape \"" + std::string(name) + "\": choose " +
                                choices(shapes, [](Shape s) { return std::string(nameOf(s)); }));
}

}  // namespace reelwright::ExportCanvas
