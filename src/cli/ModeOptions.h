#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/CLI.h"
#include "cli/ExportOptions.h"
#include "render/ExportChoices.h"

/// The options given between `--render` or `--preview-frame` and its arguments, e.g.
/// `--render --no-edits --size 720p --shape 9:16 rec out.gif`: taken out of the argument list
/// first, the values checked later against the output they are for.
namespace reelwright::CLI {

struct ModeOptions {
    Edits edits = Edits::apply;
    FollowTyping typing = FollowTyping::asLook;
    ExportOptions exporting;  ///< `--render` only
    bool operator==(const ModeOptions&) const = default;
};

/// Takes the options that follow `arguments[1]` when it is `--render` or `--preview-frame`,
/// in any order, out of `arguments`; stops at the first argument that is not one of the mode's
/// options (the recording) and at an option without a value, which then counts as a mode's
/// argument (too many or too few of them: the mode's usage error). A later option overrides
/// an earlier one.
ModeOptions takeModeOptions(std::vector<std::string>& arguments);

/// The export the options ask for into `output`: its format follows the file's extension
/// (`ExportFormats::forFile`), the options change it. Nothing (the classic export, exactly as
/// without choices) when no option is given and the output is an MPEG-4 file. Throws
/// `std::invalid_argument` with one line naming the valid values for an unknown extension or
/// an invalid value, e.g. `Unknown size "4k": choose original|2160p|1440p|1080p|720p|480p`.
std::optional<ExportChoices> choicesFor(const ExportOptions& options, const std::filesystem::path& output);

}  // namespace reelwright::CLI
