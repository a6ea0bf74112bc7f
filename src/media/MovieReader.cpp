#include "media/MovieReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "media/MediaError.h"
#include "media/RenderError.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

namespace reelwright {

namespace {

MovieInfo describe(const AVFormatContext* input) {
    MovieInfo info;
    if (input->duration != AV_NOPTS_VALUE && input->duration > 0) {
        info.duration = double(input->duration) / AV_TIME_BASE;
    } else {
        for (unsigned i = 0; i < input->nb_streams; ++i) {
            const AVStream* s = input->streams[i];
            if (s->duration != AV_NOPTS_VALUE && s->duration > 0)
                info.duration = std::max(info.duration, double(s->duration) * av_q2d(s->time_base));
        }
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVCodecParameters* p = input->streams[i]->codecpar;
        TrackInfo t;
        t.index = int(i);
        t.kind = p->codec_type == AVMEDIA_TYPE_VIDEO   ? TrackInfo::Kind::video
                 : p->codec_type == AVMEDIA_TYPE_AUDIO ? TrackInfo::Kind::audio
                                                       : TrackInfo::Kind::other;
        // Cover art in a movie is an attached picture, not a video track.
        if (t.kind == TrackInfo::Kind::video && (input->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            t.kind = TrackInfo::Kind::other;
        t.codec = avcodec_get_name(p->codec_id);
        info.tracks.push_back(t);
    }
    return info;
}

bool isYUV420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

}  // namespace

bool MovieInfo::hasVideo() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const TrackInfo& t) { return t.kind == TrackInfo::Kind::video; });
}

bool MovieInfo::hasAudio() const {
    return std::any_of(tracks.begin(), tracks.end(), [](const TrackInfo& t) { return t.kind == TrackInfo::Kind::audio; });
}

MovieInfo MovieReader::probe(const std::filesystem::path& file) {
    return describe(av::openInput(file).get());
}

namespace {

constexpr int maxSide = 16384;
constexpr std::int64_t maxPixels = std::int64_t(1) << 27;

}  // namespace

MovieReader::MovieReader(const std::filesystem::path& file, Threads threads) : file_(file) {
    input_ = av::openInput(file);
    info_ = describe(input_.get());
    for (const TrackInfo& t : info_.tracks) {
        if (t.kind == TrackInfo::Kind::video) {
            stream_ = t.index;
            break;
        }
    }
    if (stream_ < 0) throw RenderError::noVideoTrack();

    // Only the chosen track's packets are wanted.
    for (unsigned i = 0; i < input_->nb_streams; ++i)
        if (int(i) != stream_) input_->streams[i]->discard = AVDISCARD_ALL;

    const AVCodecParameters* par = input_->streams[stream_]->codecpar;
    // The header's size decides every picture buffer: a size no recording has (beyond the
    // H.264 encoder's 16384 a side, or 2^27 pixels) is refused before any is made.
    if (par->width > maxSide || par->height > maxSide || std::int64_t(par->width) * par->height > maxPixels)
        throw MediaError("Cannot read movie \"" + file.string() + "\": its pictures are " +
                         std::to_string(par->width) + " x " + std::to_string(par->height) +
                         " pixels, larger than a recording can be");
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (!codec)
        throw MediaError("Cannot read movie \"" + file.string() + "\": no decoder for " + avcodec_get_name(par->codec_id));
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_) throw MediaError("Cannot read movie: out of memory");
    int rc = avcodec_parameters_to_context(decoder_.get(), par);
    if (rc >= 0) {
        decoder_->pkt_timebase = input_->streams[stream_]->time_base;
        decoder_->thread_count = 0;  // one per core
        decoder_->thread_type = threads == Threads::slices ? FF_THREAD_SLICE : FF_THREAD_FRAME | FF_THREAD_SLICE;
        rc = avcodec_open2(decoder_.get(), codec, nullptr);
    }
    if (rc < 0) throw MediaError("Cannot decode movie \"" + file.string() + "\": " + av::errorText(rc));
    packet_.reset(av_packet_alloc());
    decoded_.reset(av_frame_alloc());
    if (!packet_ || !decoded_) throw MediaError("Cannot read movie: out of memory");
}

MovieReader::~MovieReader() = default;

bool MovieReader::reserve(std::size_t pictures) {
    AVCodecContext* c = decoder_.get();
    if (reserved_.size() < pictures && c->pix_fmt != AV_PIX_FMT_NONE && c->width > 0 && c->height > 0) {
        av::FramePtr f(av_frame_alloc());
        if (!f) throw std::bad_alloc();
        f->format = c->pix_fmt;
        // The shape the decoder asks its pool for (the coded size): any other starts the pool anew.
        f->width = std::max(c->width, c->coded_width);
        f->height = std::max(c->height, c->coded_height);
        if (avcodec_default_get_buffer2(c, f.get(), 0) >= 0) {
            for (AVBufferRef* b : f->buf)
                if (b) std::memset(b->data, 0, b->size);
            reserved_.push_back(std::move(f));
            if (reserved_.size() < pictures) return false;
        }
    }
    reserved_.clear();  // back to the pool, mapped
    return true;
}

int MovieReader::width() const { return decoder_->width; }
int MovieReader::height() const { return decoder_->height; }

std::optional<VideoFrame> MovieReader::next() {
    std::optional<VideoFrame> out;
    // The documented decode loop: take output while there is some, otherwise feed a packet;
    // at the end of the file (or when the file can't be read further) flush with an empty packet.
    while (!finished_) {
        if (receive(out)) return out;
        if (finished_) break;
        if (drained_) continue;
        if (!read()) {
            // End of file, or a file cut short: whatever was decoded so far is the movie.
            avcodec_send_packet(decoder_.get(), nullptr);
            drained_ = true;
            continue;
        }
        held_ = false;
        const int rc = avcodec_send_packet(decoder_.get(), packet_.get());
        if (rc >= 0) ++sent_;
        // A damaged packet is skipped; the decoder resynchronises at the next picture.
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_INVALIDDATA) {
            avcodec_send_packet(decoder_.get(), nullptr);
            drained_ = true;
        }
        av_packet_unref(packet_.get());
    }
    return out;
}

bool MovieReader::read() {
    if (held_) return true;
    for (;;) {
        if (av_read_frame(input_.get(), packet_.get()) < 0) return false;
        if (packet_->stream_index == stream_) return true;
        av_packet_unref(packet_.get());
    }
}

std::optional<double> MovieReader::nextTime() {
    // Only when the next picture out is the next packet's: every packet sent has given its
    // picture (nothing held back by frame threading) and the track shows pictures in the
    // order it stores them. A damaged next packet only makes the picture after it come,
    // later still.
    if (finished_ || drained_ || sent_ != received_) return std::nullopt;
    if (decoder_->has_b_frames != 0 || input_->streams[stream_]->codecpar->video_delay != 0) return std::nullopt;
    if (!read()) return std::nullopt;  // next() finds the end again and flushes
    held_ = true;
    if (packet_->pts == AV_NOPTS_VALUE || (packet_->dts != AV_NOPTS_VALUE && packet_->dts != packet_->pts))
        return std::nullopt;
    return double(packet_->pts) * av_q2d(input_->streams[stream_]->time_base);
}

void MovieReader::decodeKeyframesOnly() {
    decoder_->skip_frame = AVDISCARD_NONKEY;
    decoder_->skip_loop_filter = AVDISCARD_ALL;
}

bool MovieReader::seek(double time) {
    const AVRational tb = input_->streams[stream_]->time_base;
    // Any time may be asked for (a command line's 1e300): beyond the int64 range the cast is
    // undefined, so far times are held to +-2^62 ticks, beyond any real file.
    const double ticks = std::floor(time / av_q2d(tb));
    if (std::isnan(ticks)) return false;
    constexpr double far = 4611686018427387904.0;  // 2^62
    const auto target = std::int64_t(std::clamp(ticks, -far, far));
    if (av_seek_frame(input_.get(), stream_, target, AVSEEK_FLAG_BACKWARD) < 0) return false;
    avcodec_flush_buffers(decoder_.get());
    if (held_) av_packet_unref(packet_.get());
    held_ = false;
    sent_ = received_ = 0;
    drained_ = false;
    finished_ = false;
    return true;
}

std::vector<double> MovieReader::keyframeTimes() const {
    const AVStream* stream = input_->streams[stream_];
    const double tb = av_q2d(stream->time_base);
    std::vector<double> times;
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* e = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
        if (e && (e->flags & AVINDEX_KEYFRAME) && e->timestamp != AV_NOPTS_VALUE) times.push_back(double(e->timestamp) * tb);
    }
    std::sort(times.begin(), times.end());
    times.erase(std::unique(times.begin(), times.end()), times.end());
    return times;
}

bool MovieReader::receive(std::optional<VideoFrame>& out) {
    int rc = avcodec_receive_frame(decoder_.get(), decoded_.get());
    if (rc == AVERROR(EAGAIN)) {
        if (drained_) finished_ = true;  // nothing more can come once the decoder was flushed
        return false;
    }
    if (rc == AVERROR_EOF || (rc < 0 && drained_)) {
        finished_ = true;
        return false;
    }
    if (rc < 0) return false;  // a damaged picture: go on with the next packet
    ++received_;
    out = wrap(decoded_.get());
    av_frame_unref(decoded_.get());
    return true;
}

VideoFrame MovieReader::wrap(AVFrame* decoded) {
    VideoFrame v;
    const AVRational tb = input_->streams[stream_]->time_base;
    std::int64_t pts = decoded->best_effort_timestamp;
    if (pts == AV_NOPTS_VALUE) pts = decoded->pts;
    v.time = pts == AV_NOPTS_VALUE ? 0.0 : double(pts) * av_q2d(tb);
    v.width = decoded->width;
    v.height = decoded->height;

    if (isYUV420(decoded->format)) {
        AVFrame* ref = av_frame_clone(decoded);
        if (!ref) throw MediaError("Cannot read movie: out of memory");
        v.frame = std::shared_ptr<const AVFrame>(ref, [](const AVFrame* f) {
            AVFrame* m = const_cast<AVFrame*>(f);
            av_frame_free(&m);
        });
        v.layout = VideoFrame::Layout::yuv420;
        v.fullRange = decoded->format == AV_PIX_FMT_YUVJ420P || decoded->color_range == AVCOL_RANGE_JPEG;
        switch (decoded->colorspace) {
        case AVCOL_SPC_BT709: v.bt709 = true; break;
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M: v.bt709 = false; break;
        default: v.bt709 = decoded->height > 576; break;  // untagged: SD sizes are BT.601 by convention
        }
        return v;
    }

    // Any other layout is converted once to BGRA, which the image engine samples directly.
    converter_.reset(sws_getCachedContext(converter_.release(), decoded->width, decoded->height,
                                          AVPixelFormat(decoded->format), decoded->width, decoded->height,
                                          AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!converter_)
        throw MediaError(std::string("Cannot convert pictures of format ") +
                         (av_get_pix_fmt_name(AVPixelFormat(decoded->format)) ? av_get_pix_fmt_name(AVPixelFormat(decoded->format)) : "?"));
    av::FramePtr bgra(av_frame_alloc());
    if (!bgra) throw MediaError("Cannot read movie: out of memory");
    bgra->format = AV_PIX_FMT_BGRA;
    bgra->width = decoded->width;
    bgra->height = decoded->height;
    if (av_frame_get_buffer(bgra.get(), 0) < 0) throw MediaError("Cannot read movie: out of memory");
    sws_scale(converter_.get(), decoded->data, decoded->linesize, 0, decoded->height, bgra->data, bgra->linesize);
    v.layout = VideoFrame::Layout::bgra;
    v.frame = std::shared_ptr<const AVFrame>(bgra.release(), [](const AVFrame* f) {
        AVFrame* m = const_cast<AVFrame*>(f);
        av_frame_free(&m);
    });
    return v;
}

}  // namespace reelwright
