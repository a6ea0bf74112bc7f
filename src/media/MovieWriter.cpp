#include "media/MovieWriter.h"

#include <algorithm>
#include <cmath>

#include "media/MediaError.h"

extern "C" {
#include <libavutil/opt.h>
}

namespace reelwright {

namespace {

using Codec = MovieWriterSettings::Codec;
using Container = MovieWriterSettings::Container;

/// The libavcodec encoder of a codec and its name in messages.
struct Encoder {
    const char* library;
    const char* name;
};

Encoder encoderOf(Codec codec) {
    switch (codec) {
    case Codec::h264: return {"libx264", "H.264"};
    case Codec::hevc: return {"libx265", "HEVC"};
    case Codec::vp9: return {"libvpx-vp9", "VP9"};
    case Codec::av1: return {"libsvtav1", "AV1"};
    }
    return {"libx264", "H.264"};
}

bool fits(Codec codec, Container container) {
    switch (codec) {
    case Codec::h264: return container != Container::webm;
    case Codec::hevc: return container == Container::mp4;
    case Codec::vp9:
    case Codec::av1: return container == Container::webm;
    }
    return false;
}

const char* muxerOf(Container container) {
    switch (container) {
    case Container::mp4: return "mp4";
    case Container::mov: return "mov";
    case Container::webm: return "webm";
    }
    return "mp4";
}

constexpr int otherCodecsKeyframeInterval = 250;  // libx264's own default, for the others too

/// The rate and speed options of the codecs other than H.264, whose path stays as it was.
void configureOtherCodec(AVCodecContext* c, const MovieWriterSettings& s) {
    c->gop_size = s.keyframeInterval > 0 ? s.keyframeInterval : otherCodecsKeyframeInterval;
    const std::string quality = s.constantQuality ? std::to_string(*s.constantQuality) : std::string();
    if (s.constantQuality) c->bit_rate = 0;
    switch (s.codec) {
    case Codec::h264: break;
    case Codec::hevc:
        c->profile = FF_PROFILE_HEVC_MAIN;
        av_opt_set(c->priv_data, "preset", s.preset.c_str(), 0);
        if (s.constantQuality) av_opt_set(c->priv_data, "crf", quality.c_str(), 0);
        // libx265 prints its banner and statistics itself unless told not to.
        av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
        break;
    case Codec::vp9:
        // The real-time mode at its highest cpu-used encodes 1080p 4.5x as fast as "good" at 6
        // for 0.00005 less SSIM on screen work (bench_export --formats); row-mt and tile
        // columns let its threads share a picture; the screen tuning favours sharp text and
        // flat colour.
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
        av_opt_set(c->priv_data, "cpu-used", s.preset.c_str(), 0);
        av_opt_set(c->priv_data, "row-mt", "1", 0);
        av_opt_set(c->priv_data, "tile-columns", "2", 0);
        av_opt_set(c->priv_data, "tune-content", "screen", 0);
        if (s.constantQuality) av_opt_set(c->priv_data, "crf", quality.c_str(), 0);
        break;
    case Codec::av1:
        av_opt_set(c->priv_data, "preset", s.preset.c_str(), 0);
        if (s.constantQuality) av_opt_set(c->priv_data, "crf", quality.c_str(), 0);
        break;
    }
}

}  // namespace

MovieWriterSettings MovieWriterSettings::constantRate(int width, int height, int fps) {
    MovieWriterSettings s;
    s.width = width;
    s.height = height;
    s.expectedFrameRate = fps;
    s.timeScale = fps;
    return s;
}

MovieWriterSettings MovieWriterSettings::capture(int width, int height) {
    MovieWriterSettings s;
    s.width = width;
    s.height = height;
    s.averageBitRate = std::max<std::int64_t>(10'000'000, std::int64_t(width) * height * 6);
    s.expectedFrameRate = 60;
    s.preset = "ultrafast";
    s.tune = "zerolatency";
    s.container = Container::mov;
    s.timeScale = 90000;  // capture times are arbitrary; 1/90000 s keeps them exact enough
    s.fragmented = true;
    return s;
}

MovieWriter::MovieWriter(const std::filesystem::path& file, const MovieWriterSettings& settings)
    : settings_(settings), file_(file) {
    std::string where;
    where += '"';
    where += file.string();
    where += '"';
    auto fail = [&](const std::string& what, int rc) {
        throw MediaError(what + " " + where + ": " + av::errorText(rc));
    };
    if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2)
        throw MediaError("Cannot write movie " + where + ": size " + std::to_string(settings.width) + " x " +
                         std::to_string(settings.height) + " is not a positive even size");
    if (settings.timeScale <= 0 || settings.expectedFrameRate <= 0)
        throw MediaError("Cannot write movie " + where + ": frame rate and time scale must be positive");

    const Encoder encoder = encoderOf(settings.codec);
    if (!fits(settings.codec, settings.container))
        throw MediaError("Cannot write movie " + where + ": " + encoder.name + " cannot go into " +
                         muxerOf(settings.container));
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, muxerOf(settings.container), file.c_str());
    if (rc < 0 || !raw) fail("Cannot write movie", rc);
    output_.reset(raw);

    const AVCodec* codec = avcodec_find_encoder_by_name(encoder.library);
    if (!codec)
        throw MediaError("Cannot write movie " + where + ": the " + encoder.name + " encoder " + encoder.library +
                         " is not available");
    encoder_.reset(avcodec_alloc_context3(codec));
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !packet_) throw MediaError("Cannot write movie " + where + ": out of memory");

    AVCodecContext* c = encoder_.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, settings.timeScale};
    c->framerate = AVRational{settings.expectedFrameRate, 1};
    c->bit_rate = settings.averageBitRate;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->thread_count = settings.threads;
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (settings.codec == Codec::h264) {
        c->profile = FF_PROFILE_H264_HIGH;
        if (settings.fragmented) {
            c->gop_size = 2 * settings.expectedFrameRate;
            // A fragmented movie has no edit list to hide the decoding delay of B-frames, which
            // would shift every picture later by that delay; without them times stay exact.
            c->max_b_frames = 0;
        }
        if (settings.keyframeInterval > 0) c->gop_size = settings.keyframeInterval;
        av_opt_set(c->priv_data, "profile", "high", 0);
        av_opt_set(c->priv_data, "preset", settings.preset.c_str(), 0);
        if (!settings.tune.empty()) av_opt_set(c->priv_data, "tune", settings.tune.c_str(), 0);
        if (settings.constantQuality) {
            c->bit_rate = 0;
            av_opt_set(c->priv_data, "crf", std::to_string(*settings.constantQuality).c_str(), 0);
        }
    } else {
        if (settings.fragmented) throw MediaError("Cannot write movie " + where + ": only H.264 is written fragmented");
        configureOtherCodec(c, settings);
    }
    rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) fail(std::string("Cannot start the ") + encoder.name + " encoder for", rc);

    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (!stream_) throw MediaError("Cannot write movie " + where + ": out of memory");
    rc = avcodec_parameters_from_context(stream_->codecpar, c);
    if (rc < 0) fail("Cannot write movie", rc);
    stream_->time_base = c->time_base;
    stream_->avg_frame_rate = c->framerate;
    // Apple's players take HEVC in MPEG-4 only as "hvc1" (parameter sets in the sample
    // description), not the muxer's default "hev1".
    if (settings.codec == Codec::hevc) stream_->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');

    rc = avio_open(&output_->pb, file.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) fail("Cannot write", rc);

    AVDictionary* options = nullptr;
    if (settings.container != Container::webm) {
        std::string movflags = "+write_colr";
        if (settings.fragmented) {
            // frag_custom lets `flushFragment` cut a fragment between keyframes.
            movflags += "+frag_keyframe+frag_custom+empty_moov+default_base_moof";
            av_dict_set(&options, "frag_duration", "2000000", 0);  // microseconds
            output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;                 // fragments reach the disk as they are made
        }
        av_dict_set(&options, "movflags", movflags.c_str(), 0);
    }
    rc = avformat_write_header(output_.get(), &options);
    av_dict_free(&options);
    if (rc < 0) fail("Cannot write movie", rc);

    pool_.emplace(settings.width, settings.height);
}

MovieWriter::~MovieWriter() {
    last_.reset();
    // The encoder may still hold pictures from the pool; drop it before the pool.
    encoder_.reset();
}

MovieWriter::Frame MovieWriter::newFrame() const { return wrap(pool_->get()); }

void MovieWriter::append(Frame frame, double time) {
    if (finished_) throw MediaError("Cannot write movie \"" + file_.string() + "\": already finished");
    std::int64_t pts = std::llround(time * settings_.timeScale);
    if (pts <= lastPts_) pts = lastPts_ + 1;
    AVFrame* f = picture(frame);
    f->pts = pts;
    lastPts_ = pts;
    if (!last_) last_.reset(av_frame_alloc());
    av_frame_unref(last_.get());
    av_frame_ref(last_.get(), f);
    encode(f);
    ++frames_;
}

void MovieWriter::appendBGRA(const std::uint8_t* pixels, int stride, double time) {
    converter_.reset(sws_getCachedContext(converter_.release(), settings_.width, settings_.height, AV_PIX_FMT_BGRA,
                                          settings_.width, settings_.height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                          nullptr, nullptr, nullptr));
    if (!converter_) throw MediaError("Cannot write movie: no BGRA converter");
    // Full-range RGB in, BT.709 limited-range Y'CbCr out.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(converter_.get(), bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    Frame f = newFrame();
    const std::uint8_t* src[1] = {pixels};
    const int srcStride[1] = {stride};
    sws_scale(converter_.get(), src, srcStride, 0, settings_.height, picture(f)->data, picture(f)->linesize);
    append(std::move(f), time);
}

void MovieWriter::encode(AVFrame* frame) {
    // The documented send/receive loop: the encoder takes a picture (or the flush, nullptr),
    // then every packet it has ready is written; EAGAIN on receive means it needs more input.
    int rc = avcodec_send_frame(encoder_.get(), frame);
    if (rc < 0)
        throw MediaError("Cannot encode a picture for \"" + file_.string() + "\": " + av::errorText(rc));
    writePackets();
}

void MovieWriter::writePackets() {
    const std::int64_t frameTicks =
        std::max<std::int64_t>(1, std::llround(double(settings_.timeScale) / settings_.expectedFrameRate));
    for (;;) {
        int rc = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;
        if (rc < 0) throw MediaError("Cannot encode \"" + file_.string() + "\": " + av::errorText(rc));
        // Only the last sample's duration is taken from the packet (the others follow from
        // the next timestamp); one frame interval makes the movie end one frame after its last picture.
        packet_->duration = frameTicks;
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        rc = av_interleaved_write_frame(output_.get(), packet_.get());
        if (rc < 0) throw MediaError("Cannot write \"" + file_.string() + "\": " + av::errorText(rc));
        unflushed_ = true;
    }
}

void MovieWriter::flushFragment() {
    if (!settings_.fragmented || finished_ || !unflushed_) return;
    // A single stream leaves nothing in the interleaving queue; a null packet makes the
    // muxer write what it holds as one fragment.
    int rc = av_write_frame(output_.get(), nullptr);
    if (rc >= 0) {
        avio_flush(output_->pb);
        rc = output_->pb->error;
    }
    if (rc < 0) throw MediaError("Cannot write \"" + file_.string() + "\": " + av::errorText(rc));
    av_opt_set(output_->priv_data, "movflags", "+frag_discont", 0);
    unflushed_ = false;
}

void MovieWriter::finish(std::optional<double> endTime) {
    if (finished_) return;
    if (endTime && last_) {
        const std::int64_t frameTicks =
            std::max<std::int64_t>(1, std::llround(double(settings_.timeScale) / settings_.expectedFrameRate));
        const std::int64_t endPts = std::llround(*endTime * settings_.timeScale);
        // Hold the last picture: repeat it so that it ends at `endTime`.
        if (endPts - frameTicks > lastPts_) {
            av::FramePtr again(av_frame_clone(last_.get()));
            if (!again) throw MediaError("Cannot write movie: out of memory");
            again->pts = lastPts_ = endPts - frameTicks;
            encode(again.get());
        }
    }
    last_.reset();
    encode(nullptr);
    finished_ = true;
    int rc = av_write_trailer(output_.get());
    if (rc < 0) throw MediaError("Cannot complete \"" + file_.string() + "\": " + av::errorText(rc));
    rc = avio_closep(&output_->pb);
    if (rc < 0) throw MediaError("Cannot complete \"" + file_.string() + "\": " + av::errorText(rc));
}

}  // namespace reelwright
