/*
 * Turns a movie's video into RGB pictures with times in seconds, and offers pixel reads, area
 * averages and a tolerant colour comparison to check them with. Decoding runs in-process through
 * the FFmpeg libraries: packets go to the decoder, and each picture that comes out is converted
 * and stored. A separate path asks the ffprobe tool for codec, size, frame count and duration.
 * Decoding throws when the movie cannot be opened or has no usable video, while probing returns a
 * result to be checked.
 */
#include "support/MovieFrames.h"

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "support/VirtualDisplay.h"

namespace testsupport {

// Packs the pixel as 0xRRGGBB. Rows are tightly packed at three bytes a pixel, so in a picture 64
// wide, (2, 1) starts at byte (64 + 2) * 3 = 198. The position must lie inside the picture; it is
// not checked.
std::uint32_t RgbFrame::at(int x, int y) const {
    const std::uint8_t* p = &rgb[(std::size_t(y) * width + x) * 3];
    return (std::uint32_t(p[0]) << 16) | (std::uint32_t(p[1]) << 8) | p[2];
}

// Mean of each channel over the rectangle, in R, G, B order. The rectangle must lie inside the
// picture and must not be empty, as the sums are divided by its area.
void RgbFrame::average(int x, int y, int w, int h, double out[3]) const {
    double sum[3] = {0, 0, 0};
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col)
            for (int c = 0; c < 3; ++c) sum[c] += rgb[(std::size_t(row) * width + col) * 3 + c];
    for (int c = 0; c < 3; ++c) out[c] = sum[c] / (double(w) * h);
}

// Compares channel by channel, so differences never add up: 0x102030 and 0x122230 are near at
// tolerance 2, though two channels differ by 2, but not at tolerance 1.
bool near(std::uint32_t a, std::uint32_t b, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = int((a >> shift) & 0xff) - int((b >> shift) & 0xff);
        if (d > tolerance || d < -tolerance) return false;
    }
    return true;
}

std::vector<RgbFrame> decodeMovie(const std::filesystem::path& file) {
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0)
        throw std::runtime_error("cannot open " + file.string());
    // Ownership is taken only after a successful open, because avformat_open_input frees the
    // context itself when it fails.
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> input(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (avformat_find_stream_info(format, nullptr) < 0) throw std::runtime_error("no stream info");
    const AVCodec* codec = nullptr;
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (index < 0 || !codec) throw std::runtime_error("no video stream");
    std::unique_ptr<AVCodecContext, void (*)(AVCodecContext*)> decoder(
        avcodec_alloc_context3(codec), [](AVCodecContext* c) { avcodec_free_context(&c); });
    avcodec_parameters_to_context(decoder.get(), format->streams[index]->codecpar);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0) throw std::runtime_error("no decoder");
    const AVRational timeBase = format->streams[index]->time_base;

    std::unique_ptr<AVPacket, void (*)(AVPacket*)> packet(av_packet_alloc(),
                                                          [](AVPacket* p) { av_packet_free(&p); });
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(),
                                                       [](AVFrame* f) { av_frame_free(&f); });
    SwsContext* sws = nullptr;
    std::vector<RgbFrame> frames;
    // Takes every picture the decoder has ready. One packet may yield none or several, since
    // pictures stored out of order are held back until their turn.
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            RgbFrame out;
            out.width = frame->width;
            out.height = frame->height;
            // Timestamps count in units of the stream's time base: 512 at 1/15360 is about 0.033
            // s.
            out.time = frame->best_effort_timestamp * av_q2d(timeBase);
            out.rgb.resize(std::size_t(out.width) * out.height * 3);
            // Returns the same context while size and pixel format stay the same, and a new one
            // when they change. The colour details are therefore set again for each picture.
            sws = sws_getCachedContext(sws, frame->width, frame->height,
                                       AVPixelFormat(frame->format), frame->width, frame->height,
                                       AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
            // Reads the source as BT.709, in full or limited range as the frame states, and writes
            // full-range RGB. The last three values leave brightness, contrast and saturation
            // unchanged; 1 << 16 is 1.0 in fixed point.
            sws_setColorspaceDetails(sws, bt709, frame->color_range == AVCOL_RANGE_JPEG, bt709, 1,
                                     0, 1 << 16, 1 << 16);
            std::uint8_t* dst[1] = {out.rgb.data()};
            const int dstStride[1] = {out.width * 3};
            sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, dstStride);
            frames.push_back(std::move(out));
        }
    };
    while (av_read_frame(format, packet.get()) >= 0) {
        if (packet->stream_index == index) {
            avcodec_send_packet(decoder.get(), packet.get());
            drain();
        }
        // Each read hands over a new packet reference, so it is released for packets of other
        // streams too.
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended, which releases the pictures it
    // still holds. Without it the last ones would be missing.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    sws_freeContext(sws);
    return frames;
}

ProbeResult probeMovie(const std::filesystem::path& file) {
    std::string text;
    const int status = run({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                            "-show_entries", "stream=codec_name,width,height,nb_read_frames:format=duration",
                            "-of", "default=noprint_wrappers=1", file.string()},
                           {}, std::chrono::seconds(60), &text);
    ProbeResult r;
    if (status != 0) return r;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // The chosen output format prints plain key=value lines; lines without an equals sign are
        // skipped.
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "codec_name") r.codec = value;
        else if (key == "width") r.width = std::atoi(value.c_str());
        else if (key == "height") r.height = std::atoi(value.c_str());
        else if (key == "nb_read_frames") r.frames = std::atoi(value.c_str());
        else if (key == "duration") r.duration = std::atof(value.c_str());
    }
    // atoi gives 0 for text that is no number, so a positive width shows that a video stream was
    // really reported.
    r.ok = r.width > 0;
    return r;
}

}  // namespace testsupport
