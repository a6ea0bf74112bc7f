#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "media/AVHandles.h"
#include "media/ExportFormat.h"

namespace reelwright {

/// What every export writer does, whatever it writes: hands out pictures to render into,
/// takes them back in time order and completes the file. `MovieWriter` encodes them as
/// they come (MPEG-4, WebM); `GifWriter` keeps them for a palette made for the whole clip.
///
/// Not thread-safe: one thread appends and finishes; `newFrame` alone may be called from any
/// thread. Failures throw `MediaError` with a text naming the file.
class ExportWriter {
public:
    /// A writable 4:2:0 picture (BT.709, limited range) of the writer's input size, from the
    /// writer's buffer pool. Render straight into its planes; hand it back with `append`.
    class Frame {
    public:
        std::uint8_t* data(int plane) const { return frame_->data[plane]; }
        int stride(int plane) const { return frame_->linesize[plane]; }
        int width() const { return frame_->width; }
        int height() const { return frame_->height; }

        /// Another handle on the same pixels (no copy), to append the same picture again.
        /// Only for a picture that is complete: nobody may write to either handle afterwards.
        Frame share() const;

    private:
        friend class ExportWriter;
        explicit Frame(av::FramePtr f) : frame_(std::move(f)) {}
        av::FramePtr frame_;
    };

    /// The writer for `format`'s container, for pictures of `width` x `height` (even, > 0):
    /// a `MovieWriter` with `ExportFormats::movieSettings` or a `GifWriter` with
    /// `ExportFormats::gifSettings`. Writes video only; an export's sound is joined in
    /// afterwards (`MovieJoiner`). Throws `std::invalid_argument` for a format
    /// `ExportFormats::validate` refuses, `MediaError` when the file can't be made.
    static std::unique_ptr<ExportWriter> open(const std::filesystem::path& file, const ExportFormat& format,
                                              int width, int height);

    virtual ~ExportWriter() = default;

    /// A fresh picture to render into. Thread-safe.
    virtual Frame newFrame() const = 0;
    /// Takes a picture shown from `time` seconds on; times must not go back.
    virtual void append(Frame frame, double time) = 0;
    /// Converts 8-bit BGRA (`stride` bytes per row, rows top to bottom; borrowed for the
    /// call) to BT.709 limited-range 4:2:0 and appends it.
    virtual void appendBGRA(const std::uint8_t* pixels, int stride, double time) = 0;
    /// Completes the file; with `endTime`, it lasts at least until then (the last picture held).
    virtual void finish(std::optional<double> endTime = std::nullopt) = 0;
    /// Pictures in the file so far (a GIF keeps fewer than it is given at a lower frame rate).
    virtual std::int64_t framesWritten() const = 0;

protected:
    static Frame wrap(av::FramePtr f) { return Frame(std::move(f)); }
    static AVFrame* picture(Frame& f) { return f.frame_.get(); }
};

}  // namespace reelwright
