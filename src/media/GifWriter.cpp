/*
 * Makes a GIF in two passes, because the palette depends on all kept pictures and must exist
 * before the first is encoded. `append` and `appendBGRA` scale a picture to the output size and
 * hand it to `keep`, which writes the changed rectangle to a temporary file and feeds the whole
 * picture to palettegen. `finish` takes the palette, rebuilds the pictures from the stored
 * rectangles, maps them with paletteuse and encodes them. `kept_` mirrors the last stored picture,
 * and `lastPts_` makes the slots strictly increase.
 */
#include "media/GifWriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "media/MediaError.h"
#include "media/TemporaryName.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

namespace reelwright {

namespace fs = std::filesystem;

namespace {

/// The file's name in quotes, for messages (built by appending: GCC 12 misreads `"\"" + s`).
std::string quotedName(const fs::path& file) {
    std::string where;
    where += '"';
    where += file.string();
    where += '"';
    return where;
}

// palettegen and paletteuse take packed 8-bit RGB with alpha; on little-endian machines
// FFmpeg's RGB32 is BGRA in memory, as our pictures are.
constexpr AVPixelFormat keptFormat = AV_PIX_FMT_RGB32;

/// A buffer source for pictures of the given size and format at `fps` ticks per second.
AVFilterContext* addSource(AVFilterGraph* graph, const char* name, int width, int height, int fps) {
    // The time base of 1/fps makes one tick one GIF slot, so a pts is a slot number throughout.
    const std::string args = "video_size=" + std::to_string(width) + "x" + std::to_string(height) +
                             ":pix_fmt=" + std::to_string(int(keptFormat)) + ":time_base=1/" + std::to_string(fps) +
                             ":pixel_aspect=1/1";
    AVFilterContext* ctx = nullptr;
    // The graph owns the filter, so callers hold plain pointers. Null reports failure, and callers
    // test all their filters together before linking them.
    if (avfilter_graph_create_filter(&ctx, avfilter_get_by_name("buffer"), name, args.c_str(), nullptr, graph) < 0)
        return nullptr;
    return ctx;
}

// Adds a filter that `graph` owns, or returns null on failure. Empty `args` are passed as null,
// which leaves the filter at its defaults.
AVFilterContext* addFilter(AVFilterGraph* graph, const char* filter, const char* name, const std::string& args) {
    AVFilterContext* ctx = nullptr;
    if (avfilter_graph_create_filter(&ctx, avfilter_get_by_name(filter), name, args.empty() ? nullptr : args.c_str(),
                                     nullptr, graph) < 0)
        return nullptr;
    return ctx;
}

std::string paletteuseArguments(const GifWriterSettings& s) {
    // Only the rectangle that changed since the previous picture is mapped anew, which the
    // GIF encoder then writes as a small sub-picture.
    std::string args = "dither=" + s.dither + ":diff_mode=rectangle";
    // This option belongs to the ordered pattern, so other dithers go without it.
    if (s.dither == "bayer") args += ":bayer_scale=" + std::to_string(s.bayerScale);
    return args;
}

}  // namespace

// avfilter_graph_free wants the address of a pointer to clear, and the by-value parameter serves
// for that. The graph's filters are freed with it.
void GifWriter::GraphDeleter::operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }

// Keeps the aspect ratio, rounded to the nearest row: 1920 x 1080 at an output width of 720 gives
// 405. An odd height is fine here because the output has no halved chroma planes. A width that
// isn't positive gives 0 instead of a division by zero, and a very flat picture still gets one
// row.
int GifWriterSettings::outputHeight() const {
    if (width <= 0 || outputWidth <= 0) return 0;
    return std::max(1, int(std::lround(double(height) * outputWidth / width)));
}

GifWriter::GifWriter(const fs::path& file, const GifWriterSettings& settings) : settings_(settings), file_(file) {
    const std::string where = quotedName(file);
    // The sides must be even because incoming pictures are 4:2:0, whose chroma planes have half
    // the width and half the height.
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2)
        throw MediaError("Cannot write GIF " + where + ": size " + std::to_string(settings.width) + " x " +
                         std::to_string(settings.height) + " is not a positive even size");
    // Pictures are never enlarged, and 256 entries is the most a GIF palette can hold.
    if (settings.outputWidth <= 0 || settings.outputWidth > settings.width || settings.fps <= 0 ||
        settings.maxColors < 4 || settings.maxColors > 256)
        throw MediaError("Cannot write GIF " + where + ": bad width, frame rate or palette size");
    const int w = settings.outputWidth, h = settings.outputHeight();

    // The GIF file is made now, so that an unwritable place is told before any work.
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "gif", file.c_str());
    if (rc < 0 || !raw) throw MediaError("Cannot write GIF " + where + ": " + av::errorText(rc));
    output_.reset(raw);
    rc = avio_open(&output_->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) throw MediaError("Cannot write " + where + ": " + av::errorText(rc));

    // Opened for writing and reading, since `finish` rewinds this same handle to replay the
    // pictures.
    store_ = fs::temp_directory_path() / temporaryName("gif", ".pictures");
    storeFile_ = std::fopen(store_.c_str(), "w+b");
    if (!storeFile_)
        throw MediaError("Cannot write GIF " + where + ": no temporary file in \"" + store_.parent_path().string() +
                         "\": " + std::strerror(errno));

    statistics_.reset(avfilter_graph_alloc());
    if (!statistics_) throw MediaError("Cannot write GIF " + where + ": out of memory");
    statisticsIn_ = addSource(statistics_.get(), "in", w, h, settings.fps);
    // Full statistics count the pixels of whole pictures, not just the parts that change. One
    // entry is kept for transparency, which the GIF encoder can use for pixels that stay as they
    // were.
    AVFilterContext* palettegen = addFilter(statistics_.get(), "palettegen", "palettegen",
                                            "max_colors=" + std::to_string(settings.maxColors) +
                                                ":reserve_transparent=1:stats_mode=full");
    statisticsOut_ = addFilter(statistics_.get(), "buffersink", "out", "");
    if (!statisticsIn_ || !palettegen || !statisticsOut_ || avfilter_link(statisticsIn_, 0, palettegen, 0) < 0 ||
        avfilter_link(palettegen, 0, statisticsOut_, 0) < 0 || avfilter_graph_config(statistics_.get(), nullptr) < 0)
        throw MediaError("Cannot write GIF " + where + ": libavfilter has no palettegen");

    scaled_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!scaled_ || !packet_) throw MediaError("Cannot write GIF " + where + ": out of memory");
    scaled_->format = keptFormat;
    scaled_->width = w;
    scaled_->height = h;
    if (av_frame_get_buffer(scaled_.get(), 0) < 0) throw MediaError("Cannot write GIF " + where + ": out of memory");
    // Rows are packed here without padding, while the rows of `scaled_` may be padded, so the two
    // are addressed with different strides. The zeros are never compared, as the first picture is
    // stored whole.
    kept_.assign(std::size_t(w) * std::size_t(h) * 4, 0);
    // The pool hands out pictures of the input size; scaling happens when they come back.
    pool_.emplace(settings.width, settings.height);
}

GifWriter::~GifWriter() {
    if (storeFile_) std::fclose(storeFile_);
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove(store_, ignored);
}

GifWriter::Frame GifWriter::newFrame() const { return wrap(pool_->get()); }

void GifWriter::append(Frame frame, double time) {
    if (finished_) throw MediaError("Cannot write GIF \"" + file_.string() + "\": already finished");
    // At 15 fps, 0.10 s gives 1.5 and so slot 1; a picture at 0.13 s gives 1.95, also slot 1, and
    // is dropped, so the first picture in a slot wins. The small addend keeps a product such as
    // 2.9999999999 from falling into slot 2.
    const auto pts = std::int64_t(std::floor(time * settings_.fps + 1e-6));
    if (pts <= lastPts_) return;  // this GIF picture's slot is taken
    const AVFrame* f = picture(frame);
    // Down to the GIF's size by averaging (text stays smooth), BT.709 limited range to full-range RGB.
    fromYUV_.reset(sws_getCachedContext(fromYUV_.release(), f->width, f->height, AV_PIX_FMT_YUV420P, scaled_->width,
                                        scaled_->height, keptFormat, SWS_AREA, nullptr, nullptr, nullptr));
    // sws_getCachedContext returns the context it was given while the sizes and formats match, and
    // otherwise frees it and makes another. That is why ownership is released to it and the result
    // taken back.
    if (!fromYUV_) throw MediaError("Cannot write GIF: no picture converter");
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    // The 0 after the first table means limited range in, the 1 after the second full range out.
    // Brightness stays at 0, and 1 << 16 is a factor of 1.0 for contrast and saturation. It is set
    // for each picture because the context may be new.
    sws_setColorspaceDetails(fromYUV_.get(), bt709, 0, bt709, 1, 0, 1 << 16, 1 << 16);
    // The palettegen graph may still reference the previous picture's buffer; scaling into a
    // shared buffer would change that picture too.
    if (av_frame_make_writable(scaled_.get()) < 0) throw MediaError("Cannot write GIF: out of memory");
    sws_scale(fromYUV_.get(), f->data, f->linesize, 0, f->height, scaled_->data, scaled_->linesize);
    keep(scaled_.get(), pts);
}

// Goes from BGRA straight to the output size with no 4:2:0 step, so colour keeps its full
// resolution and no matrix has to be set.
void GifWriter::appendBGRA(const std::uint8_t* pixels, int stride, double time) {
    if (finished_) throw MediaError("Cannot write GIF \"" + file_.string() + "\": already finished");
    const auto pts = std::int64_t(std::floor(time * settings_.fps + 1e-6));
    // Tested before any scaling, so a dropped picture costs little and leaves the last kept one
    // intact in `scaled_`, where `finish` may need it.
    if (pts <= lastPts_) return;
    fromBGRA_.reset(sws_getCachedContext(fromBGRA_.release(), settings_.width, settings_.height, AV_PIX_FMT_BGRA,
                                         scaled_->width, scaled_->height, keptFormat, SWS_AREA, nullptr, nullptr,
                                         nullptr));
    if (!fromBGRA_) throw MediaError("Cannot write GIF: no picture converter");
    if (av_frame_make_writable(scaled_.get()) < 0) throw MediaError("Cannot write GIF: out of memory");
    const std::uint8_t* src[1] = {pixels};
    const int srcStride[1] = {stride};
    sws_scale(fromBGRA_.get(), src, srcStride, 0, settings_.height, scaled_->data, scaled_->linesize);
    keep(scaled_.get(), pts);
}

// Stores one record, a `Change` followed by the raw pixels of its rectangle, and passes the
// picture on to the palette statistics. `finish` reads the records back in the same order, so the
// two must agree on this layout.
void GifWriter::keep(AVFrame* bgra, std::int64_t pts) {
    bgra->pts = pts;
    // Only the rectangle that differs from the picture kept before goes into the store, raw:
    // screen pictures change in small parts, and copying is far cheaper than compressing.
    const int w = bgra->width, h = bgra->height;
    const std::size_t rowBytes = std::size_t(w) * 4;
    auto row = [&](int y) { return bgra->data[0] + std::ptrdiff_t(y) * bgra->linesize[0]; };
    auto keptRow = [&](int y) { return kept_.data() + std::size_t(y) * rowBytes; };
    Change change;
    change.slot = pts;
    if (frames_ == 0) {
        change.width = w;
        change.height = h;
    } else {
        // Trims equal rows from both ends. For an unchanged picture `top` runs to `h`, the second
        // loop stops at once, and no rectangle is set below.
        int top = 0, bottom = h;
        while (top < h && std::memcmp(row(top), keptRow(top), rowBytes) == 0) ++top;
        while (bottom > top && std::memcmp(row(bottom - 1), keptRow(bottom - 1), rowBytes) == 0) --bottom;
        // Starts as an inverted range, so the first changed row sets both edges and later rows can
        // only widen it.
        int left = w, right = 0;
        for (int y = top; y < bottom; ++y) {
            const std::uint8_t *now = row(y), *was = keptRow(y);
            if (std::memcmp(now, was, rowBytes) == 0) continue;
            // Each scan stops at the edge found so far, since a change further in can't widen the
            // rectangle. If one row changed in pixels 10 to 19 and the next in 30 to 39, the first
            // gives 10 and 20; in the second, `l` stops at 10 and `r` at 40, so the result is x =
            // 10, width 30.
            int l = 0, r = w;
            while (l < left && std::memcmp(now + l * 4, was + l * 4, 4) == 0) ++l;
            while (r > right && r > l && std::memcmp(now + (r - 1) * 4, was + (r - 1) * 4, 4) == 0) --r;
            left = std::min(left, l);
            right = std::max(right, r);
        }
        if (top < bottom) change = {pts, left, top, right - left, bottom - top};
    }
    // The struct is written as it lies in memory, which works because the same process reads it
    // back.
    bool written = std::fwrite(&change, sizeof change, 1, storeFile_) == 1;
    for (int y = change.y; written && y < change.y + change.height; ++y) {
        written = std::fwrite(row(y) + change.x * 4, 4, std::size_t(change.width), storeFile_) == std::size_t(change.width);
        // Copying the rectangle is enough to make `kept_` equal to this picture, as everything
        // outside it already matched.
        std::memcpy(keptRow(y) + change.x * 4, row(y) + change.x * 4, std::size_t(change.width) * 4);
    }
    if (!written)
        throw MediaError("Cannot write GIF \"" + file_.string() + "\": the temporary folder is full or unwritable");
    // KEEP_REF leaves `scaled_` its own reference, since it is used again for the next picture and
    // for a held end. PUSH runs the graph at once instead of letting pictures queue up at the
    // source.
    int rc = av_buffersrc_add_frame_flags(statisticsIn_, bgra, AV_BUFFERSRC_FLAG_KEEP_REF | AV_BUFFERSRC_FLAG_PUSH);
    if (rc < 0) throw MediaError("Cannot write GIF \"" + file_.string() + "\": " + av::errorText(rc));
    // Reached when both the store and palettegen have taken the picture, so `frames_` matches the
    // number of complete records `finish` will read.
    lastPts_ = pts;
    ++frames_;
}

av::FramePtr GifWriter::makePalette() {
    const std::string where = quotedName(file_);
    // Pass one ends: palettegen gives its palette once its input has ended.
    int rc = av_buffersrc_add_frame_flags(statisticsIn_, nullptr, 0);
    av::FramePtr palette(av_frame_alloc());
    if (rc >= 0 && palette) rc = av_buffersink_get_frame(statisticsOut_, palette.get());
    if (rc < 0) throw MediaError("Cannot make the palette of " + where + ": " + av::errorText(rc));
    palette->pts = 0;  // in force from the first picture on
    return palette;
}

// Must run before the first `encode`, which needs the encoder and the stream. The encoder is
// opened first, its parameters are copied to the stream, and then the header is written from them.
void GifWriter::startEncoder(int w, int h) {
    const std::string where = quotedName(file_);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_GIF);
    if (!codec) throw MediaError("Cannot write GIF " + where + ": libavcodec has no GIF encoder");
    encoder_.reset(avcodec_alloc_context3(codec));
    if (!encoder_) throw MediaError("Cannot write GIF " + where + ": out of memory");
    encoder_->width = w;
    encoder_->height = h;
    // Palette indices are what paletteuse puts out.
    encoder_->pix_fmt = AV_PIX_FMT_PAL8;
    encoder_->time_base = AVRational{1, settings_.fps};
    encoder_->framerate = AVRational{settings_.fps, 1};
    int rc = avcodec_open2(encoder_.get(), codec, nullptr);
    if (rc < 0) throw MediaError("Cannot start the GIF encoder for " + where + ": " + av::errorText(rc));
    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (!stream_) throw MediaError("Cannot write GIF " + where + ": out of memory");
    avcodec_parameters_from_context(stream_->codecpar, encoder_.get());
    stream_->time_base = encoder_->time_base;
    stream_->avg_frame_rate = encoder_->framerate;
    // The muxer shows the last picture as long as the one before unless told one slot.
    AVDictionary* options = nullptr;
    // At 15 fps this is 6.67, rounded to 7.
    av_dict_set_int(&options, "final_delay", std::lround(100.0 / settings_.fps), 0);  // hundredths of a second
    rc = avformat_write_header(output_.get(), &options);  // loops forever by default
    // The call leaves unused options in the dictionary, so it is freed before the result is
    // checked, on success and failure alike.
    av_dict_free(&options);
    if (rc < 0) throw MediaError("Cannot write GIF " + where + ": " + av::errorText(rc));
}

void GifWriter::finish(std::optional<double> endTime) {
    if (finished_) return;
    const std::string where = quotedName(file_);
    if (frames_ == 0) throw MediaError("Cannot write GIF " + where + ": no pictures");
    // Holding the last picture: it is kept once more in the last slot before the end.
    if (endTime) {
        // Finds the slot that ends at or after the end time. At 15 fps, 2.0 s gives 30 - 1 = 29,
        // whose display ends at 2.0 s; 2.01 s gives 31 - 1 = 30. The small subtraction keeps
        // 30.0000000001 from rounding up to 31.
        const auto endPts = std::int64_t(std::ceil(*endTime * settings_.fps - 1e-6)) - 1;
        // `scaled_` still holds the last kept picture, so no pixels differ and the record is
        // small. This has to come before `makePalette`, which ends palettegen's input.
        if (endPts > lastPts_) keep(scaled_.get(), endPts);
    }
    // Set before the statistics are closed, so nothing can be appended from here on even if the
    // second pass fails.
    finished_ = true;

    av::FramePtr palette = makePalette();

    // Pass two: every kept picture through paletteuse with that one palette.
    const int w = settings_.outputWidth, h = settings_.outputHeight();
    std::unique_ptr<AVFilterGraph, GraphDeleter> mapping(avfilter_graph_alloc());
    if (!mapping) throw MediaError("Cannot write GIF " + where + ": out of memory");
    AVFilterContext* pictures = addSource(mapping.get(), "pictures", w, h, settings_.fps);
    // palettegen delivers its colours as a small picture, one pixel per entry, so this source
    // takes its size from that picture and not from the GIF.
    AVFilterContext* colours = addSource(mapping.get(), "palette", palette->width, palette->height, settings_.fps);
    AVFilterContext* paletteuse = addFilter(mapping.get(), "paletteuse", "paletteuse", paletteuseArguments(settings_));
    AVFilterContext* out = addFilter(mapping.get(), "buffersink", "out", "");
    if (!pictures || !colours || !paletteuse || !out || avfilter_link(pictures, 0, paletteuse, 0) < 0 ||
        avfilter_link(colours, 0, paletteuse, 1) < 0 || avfilter_link(paletteuse, 0, out, 0) < 0 ||
        avfilter_graph_config(mapping.get(), nullptr) < 0)
        throw MediaError("Cannot write GIF " + where + ": libavfilter has no paletteuse");
    int rc = av_buffersrc_add_frame(colours, palette.get());
    // Ending the palette input tells paletteuse that no other palette follows, so this one stays
    // in force for the whole clip.
    if (rc >= 0) rc = av_buffersrc_add_frame(colours, nullptr);
    if (rc < 0) throw MediaError("Cannot write GIF " + where + ": " + av::errorText(rc));

    startEncoder(w, h);

    // Besides going back to the start, this is the repositioning C requires between writing to a
    // stream and reading from it.
    std::rewind(storeFile_);
    av::FramePtr in(av_frame_alloc());
    av::FramePtr mapped(av_frame_alloc());
    if (!in || !mapped) throw MediaError("Cannot write GIF " + where + ": out of memory");
    in->format = keptFormat;
    in->width = w;
    in->height = h;
    if (av_frame_get_buffer(in.get(), 0) < 0) throw MediaError("Cannot write GIF " + where + ": out of memory");
    // Encodes the mapped pictures that are ready. EAGAIN means the filter wants more input first,
    // so a picture may come out after a later one goes in.
    auto drain = [&] {
        for (;;) {
            int got = av_buffersink_get_frame(out, mapped.get());
            if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return;
            if (got < 0) throw MediaError("Cannot write GIF " + where + ": " + av::errorText(got));
            encode(mapped.get());
            av_frame_unref(mapped.get());
        }
    };
    for (std::int64_t k = 0; k < frames_; ++k) {
        // The picture before, changed where the store says; paletteuse may still hold the
        // last one, so that is copied first rather than overwritten.
        Change change;
        // The order matters: the record must be read before its fields are used, and the rectangle
        // must lie inside the picture before pixels are read into it.
        bool read = std::fread(&change, sizeof change, 1, storeFile_) == 1 && av_frame_make_writable(in.get()) >= 0 &&
                    change.x >= 0 && change.y >= 0 && change.x + change.width <= w && change.y + change.height <= h;
        for (int y = change.y; read && y < change.y + change.height; ++y)
            read = std::fread(in->data[0] + std::ptrdiff_t(y) * in->linesize[0] + change.x * 4, 4,
                              std::size_t(change.width), storeFile_) == std::size_t(change.width);
        if (!read) throw MediaError("Cannot write GIF " + where + ": the temporary file could not be read back");
        const std::int64_t slot = change.slot;
        // The picture's own slot: a gap before the next (a held end) keeps it on screen.
        in->pts = slot;
        // The reference is kept because `in` is the base on which the next record's rectangle is
        // drawn.
        rc = av_buffersrc_add_frame_flags(pictures, in.get(), AV_BUFFERSRC_FLAG_KEEP_REF);
        if (rc < 0) throw MediaError("Cannot write GIF " + where + ": " + av::errorText(rc));
        drain();
    }
    // Ending goes downstream: the filter gives up what it holds, the encoder is drained with null,
    // and then the trailer is written. Another order would lose the last pictures.
    rc = av_buffersrc_add_frame(pictures, nullptr);
    if (rc < 0) throw MediaError("Cannot write GIF " + where + ": " + av::errorText(rc));
    drain();
    encode(nullptr);
    rc = av_write_trailer(output_.get());
    // Closing writes out what is still buffered, so a full disk may show up here and is reported
    // like a failed trailer.
    if (rc >= 0) rc = avio_closep(&output_->pb);
    if (rc < 0) throw MediaError("Cannot complete " + where + ": " + av::errorText(rc));
}

// Sends one mapped picture, or null to drain the encoder, and writes the packets that come out
// until it asks for more input or has ended.
void GifWriter::encode(AVFrame* palettized) {
    int rc = avcodec_send_frame(encoder_.get(), palettized);
    if (rc < 0) throw MediaError("Cannot encode a picture for \"" + file_.string() + "\": " + av::errorText(rc));
    for (;;) {
        rc = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) throw MediaError("Cannot encode \"" + file_.string() + "\": " + av::errorText(rc));
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        // This call takes over the packet's reference and leaves it blank, so no unref is needed
        // before the next round.
        rc = av_interleaved_write_frame(output_.get(), packet_.get());
        if (rc < 0) throw MediaError("Cannot write \"" + file_.string() + "\": " + av::errorText(rc));
    }
}

// Writes a sample GIF and scales its bytes per picture up to `frameCount`. The fixed part is 13 +
// 768 + 19 = 800 bytes, so a sample of 100,800 bytes with 20 pictures gives 5,000 per picture, and
// 300 pictures are estimated at 1,500,800 bytes. A sample without pictures makes `finish` throw.
std::int64_t GifWriter::estimateSize(const GifWriterSettings& settings, std::int64_t frameCount,
                                     const std::function<void(GifWriter&)>& writeSample) {
    // Signature, screen descriptor, global palette and the looping extension.
    constexpr std::int64_t headerBytes = 13 + 3 * 256 + 19;
    const fs::path sample = fs::temp_directory_path() / temporaryName("gif-estimate", ".gif");
    // Declared before the writer, so the sample file is removed on return and also when
    // `writeSample` or `finish` throws.
    struct Remove {
        fs::path path;
        ~Remove() {
            std::error_code ignored;
            fs::remove(path, ignored);
        }
    } remove{sample};
    std::int64_t pictures = 0;
    {
        GifWriter writer(sample, settings);
        writeSample(writer);
        pictures = writer.framesWritten();
        // Completes and closes the file, so that its size can be measured after this block.
        writer.finish();
    }
    const auto bytes = std::int64_t(fs::file_size(sample));
    // The limits keep a file smaller than the assumed header from giving a negative size, and the
    // division from a zero count.
    const std::int64_t perPicture = std::max<std::int64_t>(0, bytes - headerBytes) / std::max<std::int64_t>(1, pictures);
    return headerBytes + perPicture * frameCount;
}

}  // namespace reelwright
