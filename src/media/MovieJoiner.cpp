#include "media/MovieJoiner.h"

#include <stdexcept>
#include <string>
#include <system_error>

#include "media/AVHandles.h"
#include "media/MediaError.h"
#include "media/RenderError.h"

namespace reelwright::MovieJoiner {

namespace {

/// Index of the first stream of the type, cover pictures left out; -1 when there is none.
int firstStream(const AVFormatContext* input, AVMediaType type) {
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* s = input->streams[i];
        if (s->codecpar->codec_type == type && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            return static_cast<int>(i);
    }
    return -1;
}

/// One input stream being copied: its file, stream and the packet read ahead from it.
struct Source {
    AVFormatContext* input = nullptr;
    int index = -1;
    AVStream* out = nullptr;
    av::PacketPtr packet{av_packet_alloc()};
    bool ready = false;  ///< `packet` holds the stream's next packet
    bool ended = false;

    AVStream* in() const { return input->streams[index]; }

    /// Reads ahead to the stream's next packet. A read error ends the stream, as it ends a
    /// player's: whatever was readable is kept.
    void advance() {
        ready = false;
        while (!ended) {
            av_packet_unref(packet.get());
            if (av_read_frame(input, packet.get()) < 0) {
                ended = true;
                return;
            }
            if (packet->stream_index == index) {
                ready = true;
                return;
            }
        }
    }

    std::int64_t order() const { return packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts; }
};

/// Removes the file at `path` unless dismissed: a failed join leaves nothing behind.
class RemoveOnFailure {
public:
    explicit RemoveOnFailure(std::filesystem::path path) : path_(std::move(path)) {}
    ~RemoveOnFailure() {
        if (armed_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    void dismiss() { armed_ = false; }

private:
    std::filesystem::path path_;
    bool armed_ = true;
};

}  // namespace

void join(const std::filesystem::path& video, const std::filesystem::path& audio,
          const std::filesystem::path& to, std::stop_token stop) {
    join(video, audio, to, ExportFormat::Container::mp4, std::move(stop));
}

void join(const std::filesystem::path& video, const std::filesystem::path& audio,
          const std::filesystem::path& to, ExportFormat::Container container, std::stop_token stop) {
    if (container == ExportFormat::Container::gif) throw std::invalid_argument("A GIF has no sound to join");
    const char* muxer = container == ExportFormat::Container::webm ? "webm" : "mp4";
    av::InputPtr videoInput = av::openInput(video);
    av::InputPtr audioInput = av::openInput(audio);

    std::error_code ignored;
    std::filesystem::remove(to, ignored);
    RemoveOnFailure cleanup(to);  // declared before the output, so it runs after the file is closed

    AVFormatContext* raw = nullptr;
    if (avformat_alloc_output_context2(&raw, nullptr, muxer, to.c_str()) < 0 || !raw)
        throw RenderError::failed("could not create audio export session");
    av::OutputPtr output(raw);

    Source sources[2];
    sources[0].input = videoInput.get();
    sources[0].index = firstStream(videoInput.get(), AVMEDIA_TYPE_VIDEO);
    sources[1].input = audioInput.get();
    sources[1].index = firstStream(audioInput.get(), AVMEDIA_TYPE_AUDIO);
    for (Source& s : sources) {
        if (!s.packet) throw MediaError("Cannot write movie: out of memory");
        if (s.index < 0) {
            s.ended = true;
            continue;
        }
        s.out = avformat_new_stream(output.get(), nullptr);
        if (!s.out) throw MediaError("Cannot write movie: out of memory");
        int rc = avcodec_parameters_copy(s.out->codecpar, s.in()->codecpar);
        if (rc < 0) throw MediaError("Cannot write movie \"" + to.string() + "\": " + av::errorText(rc));
        s.out->codecpar->codec_tag = 0;  // let the muxer pick its own tag
        // but HEVC as "hvc1", the tag Apple's players take (see MovieWriter)
        if (container == ExportFormat::Container::mp4 && s.out->codecpar->codec_id == AV_CODEC_ID_HEVC)
            s.out->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
        s.out->time_base = s.in()->time_base;
        s.out->disposition = s.in()->disposition;
    }
    Source& videoSource = sources[0];
    Source& audioSource = sources[1];

    // The audio may last as long as the video track, or the video file when it has none.
    AVRational limitBase = AV_TIME_BASE_Q;
    std::int64_t limit = videoInput->duration != AV_NOPTS_VALUE ? videoInput->duration : 0;
    if (videoSource.index >= 0 && videoSource.in()->duration != AV_NOPTS_VALUE && videoSource.in()->duration > 0) {
        limitBase = videoSource.in()->time_base;
        limit = videoSource.in()->duration;
        if (videoSource.in()->start_time != AV_NOPTS_VALUE) limit += videoSource.in()->start_time;
    }

    int rc = avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) throw MediaError("Cannot create movie \"" + to.string() + "\": " + av::errorText(rc));
    rc = avformat_write_header(output.get(), nullptr);
    if (rc < 0) throw MediaError("Cannot write movie \"" + to.string() + "\": " + av::errorText(rc));

    for (Source& s : sources) s.advance();
    for (;;) {
        if (stop.stop_requested()) throw OperationCancelled();
        if (audioSource.ready) {
            const AVPacket* p = audioSource.packet.get();
            const std::int64_t end = (p->pts != AV_NOPTS_VALUE ? p->pts : p->dts) + p->duration;
            if (av_compare_ts(end, audioSource.in()->time_base, limit, limitBase) > 0) {
                audioSource.ready = false;  // this and every later packet lie past the video's end
                audioSource.ended = true;
            }
        }
        Source* next = nullptr;
        if (videoSource.ready && audioSource.ready)
            next = av_compare_ts(audioSource.order(), audioSource.in()->time_base, videoSource.order(),
                                 videoSource.in()->time_base) < 0
                       ? &audioSource
                       : &videoSource;
        else if (videoSource.ready)
            next = &videoSource;
        else if (audioSource.ready)
            next = &audioSource;
        else
            break;

        AVPacket* p = next->packet.get();
        av_packet_rescale_ts(p, next->in()->time_base, next->out->time_base);
        p->stream_index = next->out->index;
        p->pos = -1;
        rc = av_interleaved_write_frame(output.get(), p);
        if (rc < 0) throw MediaError("Cannot write movie \"" + to.string() + "\": " + av::errorText(rc));
        next->advance();
    }

    rc = av_write_trailer(output.get());
    if (rc < 0) throw MediaError("Cannot write movie \"" + to.string() + "\": " + av::errorText(rc));
    rc = avio_closep(&output->pb);
    if (rc < 0) throw MediaError("Cannot write movie \"" + to.string() + "\": " + av::errorText(rc));
    cleanup.dismiss();
}

}  // namespace reelwright::MovieJoiner
