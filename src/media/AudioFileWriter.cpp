/*
 * Turns float samples into an encoded audio file. The constructor sets up container, encoder and
 * stream and writes the header, so a constructed object is ready for samples. append collects them
 * in pending_ and, whenever that holds one encoder frame, has fill lay them out in frame_ and
 * encode pass them to the muxer. finish sends the remainder down the same path, flushes the
 * encoder and writes the trailer, so it must come last. FFmpeg's error codes become MediaError
 * through fail.
 */
#include "media/AudioFileWriter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/MediaError.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace reelwright {

AudioFileWriter::AudioFileWriter(const std::filesystem::path& to, Settings settings) : path_(to) {
    const bool opus = settings.codec == Settings::Codec::opus;
    AVFormatContext* raw = nullptr;
    // "ipod" is FFmpeg's name for the MPEG-4 audio file (.m4a).
    int rc = avformat_alloc_output_context2(&raw, nullptr, opus ? "webm" : "ipod", to.c_str());
    if (rc < 0 || !raw) fail("Cannot create the audio file", rc < 0 ? rc : AVERROR(ENOMEM));
    output_.reset(raw);

    const AVCodec* codec = avcodec_find_encoder_by_name(opus ? "libopus" : "aac");
    if (!codec)
        throw MediaError("Cannot create the audio file \"" + path_.string() + "\": no " + (opus ? "Opus" : "AAC") +
                         " encoder");
    encoder_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !frame_ || !packet_) fail("Cannot create the audio file", AVERROR(ENOMEM));

    // One channel is laid out alike planar or packed; libopus takes only the packed kind.
    encoder_->sample_fmt = AV_SAMPLE_FMT_FLTP;
    if (codec->sample_fmts) {
        bool planar = false;
        for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f) planar |= *f == AV_SAMPLE_FMT_FLTP;
        if (!planar) encoder_->sample_fmt = AV_SAMPLE_FMT_FLT;
    }
    encoder_->sample_rate = settings.sampleRate;
    encoder_->bit_rate = settings.bitRate;
    // One tick is one sample, so a pts is a plain sample count: at 48000 Hz, pts 48000 is one
    // second.
    encoder_->time_base = AVRational{1, settings.sampleRate};
    channels_ = std::clamp(settings.channels, 1, 2);
    av_channel_layout_default(&encoder_->ch_layout, channels_);
    // Has to be set before avcodec_open2: these containers keep the codec's setup data in the file
    // header instead of the packets.
    if (output_->oformat->flags & AVFMT_GLOBALHEADER) encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    rc = avcodec_open2(encoder_.get(), codec, nullptr);
    if (rc < 0) fail(opus ? "Cannot start the Opus encoder for" : "Cannot start the AAC encoder for", rc);

    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (!stream_) fail("Cannot create the audio file", AVERROR(ENOMEM));
    stream_->time_base = encoder_->time_base;
    // Copied only once the encoder is open, because opening it produces the setup data that the
    // header needs.
    rc = avcodec_parameters_from_context(stream_->codecpar, encoder_.get());
    if (rc < 0) fail("Cannot create the audio file", rc);

    rc = avio_open(&output_->pb, to.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) fail("Cannot create the audio file", rc);
    // The muxer may replace stream_->time_base here, which is why encode rescales each packet.
    rc = avformat_write_header(output_.get(), nullptr);
    if (rc < 0) fail("Cannot write the audio file", rc);

    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = encoder_->sample_rate;
    rc = av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    if (rc < 0) fail("Cannot create the audio file", rc);
    pending_.reserve(static_cast<std::size_t>(encoder_->frame_size * channels_));
}

void AudioFileWriter::fill(std::size_t frames) {
    const auto ch = static_cast<std::size_t>(channels_);
    // Mono and packed stereo are laid out as pending_ is, so one copy does. It copies all of
    // pending_, so frame_ must have room for that much.
    if (ch == 1 || encoder_->sample_fmt == AV_SAMPLE_FMT_FLT) {
        std::memcpy(frame_->data[0], pending_.data(), pending_.size() * sizeof(float));
        return;
    }
    // Planar stereo is split by channel: L0 R0 L1 R1 becomes L0 L1 in plane 0 and R0 R1 in plane
    // 1.
    for (std::size_t c = 0; c < ch; ++c) {
        auto* plane = reinterpret_cast<float*>(frame_->data[c]);
        for (std::size_t i = 0; i < frames; ++i) plane[i] = pending_[i * ch + c];
    }
}

AudioFileWriter::~AudioFileWriter() = default;

void AudioFileWriter::fail(const char* what, int code) const {
    throw MediaError(std::string(what) + " \"" + path_.string() + "\": " + av::errorText(code));
}

void AudioFileWriter::append(std::span<const float> samples) {
    const auto ch = static_cast<std::size_t>(channels_);
    const auto frameSize = static_cast<std::size_t>(encoder_->frame_size);
    const std::size_t full = frameSize * ch;
    while (!samples.empty()) {
        // Takes no more than the frame still lacks: with full at 2048 and 2000 floats pending, a
        // piece of 100 gives 48 now and 52 in the next round.
        const std::size_t take = std::min(full - pending_.size(), samples.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        appended_ += static_cast<std::int64_t>(take / ch);
        if (pending_.size() == full) {
            // The encoder may still hold a reference to the last buffer, so each frame gets a new
            // one. The unref also resets the fields, and av_frame_get_buffer sizes the buffer by
            // format, layout and nb_samples, so these are set again first.
            av_frame_unref(frame_.get());
            frame_->format = encoder_->sample_fmt;
            frame_->sample_rate = encoder_->sample_rate;
            av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
            frame_->nb_samples = static_cast<int>(frameSize);
            int rc = av_frame_get_buffer(frame_.get(), 0);
            if (rc < 0) fail("Cannot write the audio file", rc);
            fill(frameSize);
            // The pts is the number of frames sent before this one: 0, 1024, 2048 for a frame size
            // of 1024.
            frame_->pts = encoded_;
            encoded_ += static_cast<std::int64_t>(frameSize);
            pending_.clear();
            encode(frame_.get());
        }
    }
}

void AudioFileWriter::finish() {
    if (finished_) return;
    if (!pending_.empty()) {
        // The encoder takes one short frame at the end; without that capability pad with silence.
        const bool small = encoder_->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
        const std::size_t frames = pending_.size() / static_cast<std::size_t>(channels_);
        // With 300 frames left and a frame size of 1024, count is 300 for an encoder that takes a
        // short last frame and 1024 otherwise.
        const auto count = small ? frames : static_cast<std::size_t>(encoder_->frame_size);
        av_frame_unref(frame_.get());
        frame_->format = encoder_->sample_fmt;
        frame_->sample_rate = encoder_->sample_rate;
        av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
        frame_->nb_samples = static_cast<int>(count);
        int rc = av_frame_get_buffer(frame_.get(), 0);
        if (rc < 0) fail("Cannot write the audio file", rc);
        // Cleared before fill, so that what lies beyond the copied frames is silence. Audio frames
        // give the size of each plane in linesize[0]; packed stereo uses data[0] alone, so null
        // planes are skipped.
        for (int c = 0; c < frame_->ch_layout.nb_channels && c < AV_NUM_DATA_POINTERS; ++c)
            if (frame_->data[c]) std::memset(frame_->data[c], 0, std::size_t(frame_->linesize[0]));
        fill(frames);
        frame_->pts = encoded_;
        encoded_ += static_cast<std::int64_t>(frames);
        pending_.clear();
        encode(frame_.get());
    }
    // A null frame flushes the encoder; the packets it held back must be written before the
    // trailer.
    encode(nullptr);
    int rc = av_write_trailer(output_.get());
    if (rc < 0) fail("Cannot write the audio file", rc);
    // Closing writes out what is still buffered, so it can fail like any write. It also sets pb to
    // null, which keeps OutputDeleter from closing the file again.
    rc = avio_closep(&output_->pb);
    if (rc < 0) fail("Cannot write the audio file", rc);
    finished_ = true;
}

void AudioFileWriter::encode(const AVFrame* frame) {
    int rc = avcodec_send_frame(encoder_.get(), frame);
    if (rc < 0) fail("Cannot encode the audio file", rc);
    for (;;) {
        // One frame may yield no packet or several, so packets are fetched until the encoder has
        // none left.
        rc = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;  // needs input / drained
        if (rc < 0) fail("Cannot encode the audio file", rc);
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        rc = av_interleaved_write_frame(output_.get(), packet_.get());  // takes the packet's data
        if (rc < 0) fail("Cannot write the audio file", rc);
    }
}

}  // namespace reelwright
