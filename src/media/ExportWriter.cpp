/*
 * Validates a format, then picks the GIF or the movie writer by its container, and lets one
 * rendered picture have several handles.
 */
#include "media/ExportWriter.h"

#include <stdexcept>

#include "media/ExportFormats.h"
#include "media/GifWriter.h"
#include "media/MediaError.h"
#include "media/MovieWriter.h"

namespace reelwright {

ExportWriter::Frame ExportWriter::Frame::share() const {
    // av_frame_clone makes a second frame that references the same buffers, so the pixels live
    // until the last handle is gone.
    av::FramePtr copy(av_frame_clone(frame_.get()));
    if (!copy) throw MediaError("Cannot write movie: out of memory");
    return Frame(std::move(copy));
}

std::unique_ptr<ExportWriter> ExportWriter::open(const std::filesystem::path& file, const ExportFormat& format,
                                                 int width, int height) {
    ExportFormats::validate(format);
    if (format.container == ExportFormat::Container::gif)
        return std::make_unique<GifWriter>(file, ExportFormats::gifSettings(format, width, height));
    return std::make_unique<MovieWriter>(file, ExportFormats::movieSettings(format, width, height));
}

}  // namespace reelwright
