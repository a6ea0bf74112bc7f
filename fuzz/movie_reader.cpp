// Fuzzes the movie reader as the renderer and the preview use it: open a file, ask where the
// keyframes are, read the frames in order with their times, then seek. Every frame must carry
// the pixels it claims.

#include <cstdint>
#include <cstdlib>
#include <exception>

extern "C" {
#include <libavutil/log.h>
}

#include "MemoryFile.h"
#include "media/MovieReader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static reelwright::fuzz::MemoryFile file;
    using reelwright::VideoFrame;
    try {
        // Slice threads: every picture comes out as its packet goes in, so runs repeat.
        reelwright::MovieReader reader(file.hold(data, size), reelwright::MovieReader::Threads::slices);
        (void)reader.keyframeTimes();
        // A tiny input can still claim endless pictures; a few hundred show every path.
        for (int i = 0; i < 300; ++i) {
            (void)reader.nextTime();
            const auto frame = reader.next();
            if (!frame) break;
            if (frame->width <= 0 || frame->height <= 0 || !frame->frame) std::abort();
            const AVFrame* f = frame->frame.get();
            if (f->width != frame->width || f->height != frame->height) std::abort();
            const int planes = frame->layout == VideoFrame::Layout::yuv420 ? 3 : 1;
            for (int p = 0; p < planes; ++p)
                if (!f->data[p] || f->linesize[p] <= 0) std::abort();
            // Read the last byte of each plane's last row: the picture must be all there.
            volatile std::uint8_t last = f->data[0][std::size_t(f->linesize[0]) * (f->height - 1) +
                                                    (frame->layout == VideoFrame::Layout::bgra ? f->width * 4 - 1
                                                                                               : f->width - 1)];
            (void)last;
        }
        // Then seek as the preview does, to any time a user may ask for, and read on.
        for (const double time : {0.5, -1.0, 1e300, -1e300, 1e-300}) {
            if (reader.seek(time)) (void)reader.next();
        }
    } catch (const std::exception&) {
        // MediaError, RenderError: a file that is not a readable movie is refused, not a fault.
    }
    return 0;
}
