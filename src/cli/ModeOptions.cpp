/*
 * Separates a mode's options from its positional arguments, then turns the export options into a
 * format, size and shape. The first step stores each value as raw text without judging it. The
 * second interprets that text once the output path is known, because the starting format comes
 * from the path's extension.
 */
#include "cli/ModeOptions.h"

#include <charconv>
#include <stdexcept>

#include "media/ExportFormats.h"

namespace reelwright::CLI {

namespace {

/// The option's slot for its value, when it is an export option of `--render`.
std::optional<std::string>* slotOf(ExportOptions& options, const std::string& name) {
    if (name == "--size") return &options.size;
    if (name == "--shape") return &options.shape;
    if (name == "--fps") return &options.fps;
    if (name == "--quality") return &options.quality;
    if (name == "--codec") return &options.codec;
    if (name == "--encoder") return &options.encoder;
    return nullptr;
}

/// A frame rate as written: digits only ("30", not "30.0" or "+30").
std::optional<int> wholeNumber(const std::string& text) {
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes a minus sign but no plus, so the minus is refused by hand. "30.0" stops at
    // the dot, short of the text's end, and a number too big for int sets ec.
    if (text.empty() || text.front() == '-' || ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

}  // namespace

ModeOptions takeModeOptions(std::vector<std::string>& arguments) {
    ModeOptions options;
    if (arguments.size() < 2) return options;
    const bool render = arguments[1] == "--render";
    if (!render && arguments[1] != "--preview-frame") return options;
    // Index 2 is the next unread argument throughout, because whatever is taken gets erased:
    // "--render --size 720p rec out.gif" shrinks to "--render rec out.gif".
    while (arguments.size() > 2) {
        const std::string& option = arguments[2];
        if (option == "--no-edits") {
            options.edits = Edits::ignore;
        } else if (option == "--follow-typing") {
            options.typing = FollowTyping::always;
        } else if (std::optional<std::string>* slot = render ? slotOf(options.exporting, option) : nullptr;
                   slot && arguments.size() > 3) {
            *slot = arguments[3];
            // Drops the option's name, which moves its value to index 2 for the shared erase
            // below. The value has to be copied before this.
            arguments.erase(arguments.begin() + 2);
        } else {
            break;
        }
        arguments.erase(arguments.begin() + 2);
    }
    return options;
}

std::optional<ExportChoices> choicesFor(const ExportOptions& options, const std::filesystem::path& output) {
    ExportChoices choices;
    choices.format = ExportFormats::forFile(output);
    // The extension has been looked up by now, so an unknown one is refused even when no option is
    // given.
    if (!options.any() && choices.format == ExportFormat{}) return std::nullopt;
    if (options.codec) choices.format = ExportFormats::withVideoCodec(choices.format, *options.codec);
    if (options.fps) {
        try {
            // Text that is not a whole number goes on as 0, leaving its refusal to the same check
            // as a rate that is not offered.
            choices.format = ExportFormats::withFrameRate(choices.format, wholeNumber(*options.fps).value_or(0));
        } catch (const std::invalid_argument& refused) {
            // Named as given (not as the number it was read as), with the rates there are.
            const std::string text = refused.what();
            const std::size_t valid = text.find(" is not offered");
            throw std::invalid_argument("Frame rate \"" + *options.fps + "\"" +
                                        (valid == std::string::npos ? std::string(" is not offered") : text.substr(valid)));
        }
    }
    if (options.quality) choices.format = ExportFormats::withQuality(choices.format, *options.quality);
    if (options.encoder) choices.format = ExportFormats::withEncoder(choices.format, *options.encoder);
    if (options.size) choices.size = ExportCanvas::sizeNamed(*options.size);
    if (options.shape) choices.shape = ExportCanvas::shapeNamed(*options.shape);
    return choices;
}

}  // namespace reelwright::CLI
