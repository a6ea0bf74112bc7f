/*
 * Cuts interleaved 16-bit samples into blocks of the encoder's frame size and writes each
 * compressed block through libavformat. Samples gather in `pending_` until a block is full;
 * `encodePending` wraps them in a frame stamped with the running sample count, and `encode` moves
 * the resulting packets to the file. `finish` sends the short remainder, drains the encoder and
 * writes the trailer, in that order.
 */
#include "media/FlacFileWriter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "media/MediaError.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

namespace reelwright {

FlacFileWriter::FlacFileWriter(const std::filesystem::path& to, int sampleRate, int channels)
    : path_(to), channels_(channels) {
    AVFormatContext* raw = nullptr;
    int rc = avformat_alloc_output_context2(&raw, nullptr, "flac", to.c_str());
    if (rc < 0 || !raw) fail("Cannot create the sound file", rc < 0 ? rc : AVERROR(ENOMEM));
    output_.reset(raw);
    // Each packet reaches the file at once: what a killed recorder leaves is what it had.
    output_->flags |= AVFMT_FLAG_FLUSH_PACKETS;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_FLAC);
    if (!codec) throw MediaError("Cannot create the sound file \"" + path_.string() + "\": no FLAC encoder");
    encoder_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!encoder_ || !frame_ || !packet_) fail("Cannot create the sound file", AVERROR(ENOMEM));

    // This format is packed, so one plane holds all channels interleaved; the single memcpy in
    // `encodePending` relies on that.
    encoder_->sample_fmt = AV_SAMPLE_FMT_S16;
    encoder_->sample_rate = sampleRate;
    encoder_->time_base = AVRational{1, sampleRate};
    av_channel_layout_default(&encoder_->ch_layout, channels);
    rc = avcodec_open2(encoder_.get(), codec, nullptr);
    if (rc < 0) fail("Cannot start the FLAC encoder for", rc);

    stream_ = avformat_new_stream(output_.get(), nullptr);
    if (!stream_) fail("Cannot create the sound file", AVERROR(ENOMEM));
    stream_->time_base = encoder_->time_base;
    // Copied after the encoder is open, because opening fills in the stream information that the
    // muxer puts into the header.
    rc = avcodec_parameters_from_context(stream_->codecpar, encoder_.get());
    if (rc < 0) fail("Cannot create the sound file", rc);

    rc = avio_open(&output_->pb, to.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) fail("Cannot create the sound file", rc);
    rc = avformat_write_header(output_.get(), nullptr);
    if (rc < 0) fail("Cannot write the sound file", rc);
    avio_flush(output_->pb);
    // The encoder sets `frame_size` when it opens, so the buffer can't be sized earlier.
    pending_.reserve(static_cast<std::size_t>(encoder_->frame_size * channels_));
}

FlacFileWriter::~FlacFileWriter() = default;

void FlacFileWriter::fail(const char* what, int code) const {
    throw MediaError(std::string(what) + " \"" + path_.string() + "\": " + av::errorText(code));
}

void FlacFileWriter::append(std::span<const std::int16_t> samples) {
    const auto whole = static_cast<std::size_t>(encoder_->frame_size * channels_);
    appended_ += static_cast<std::int64_t>(samples.size() / std::size_t(channels_));
    while (!samples.empty()) {
        // With a mono block of 4608, 4000 samples pending and 1000 given, this takes 608, encodes
        // the block and leaves 392 pending.
        const std::size_t take = std::min(whole - pending_.size(), samples.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (pending_.size() == whole) encodePending(static_cast<std::size_t>(encoder_->frame_size));
    }
}

void FlacFileWriter::finish() {
    if (finished_) return;
    // FLAC's last frame may be short.
    if (!pending_.empty()) encodePending(pending_.size() / std::size_t(channels_));
    encode(nullptr);
    // The muxer seeks back into the header here, so the file must still be open; closing comes
    // after.
    int rc = av_write_trailer(output_.get());
    if (rc < 0) fail("Cannot write the sound file", rc);
    rc = avio_closep(&output_->pb);
    if (rc < 0) fail("Cannot write the sound file", rc);
    finished_ = true;
}

void FlacFileWriter::encodePending(std::size_t count) {
    // Drops the previous block's buffer, so that a new one is allocated below while the encoder
    // may still hold the old.
    av_frame_unref(frame_.get());
    frame_->format = encoder_->sample_fmt;
    frame_->sample_rate = encoder_->sample_rate;
    int rc = av_channel_layout_copy(&frame_->ch_layout, &encoder_->ch_layout);
    if (rc < 0) fail("Cannot write the sound file", rc);
    frame_->nb_samples = static_cast<int>(count);
    rc = av_frame_get_buffer(frame_.get(), 0);
    if (rc < 0) fail("Cannot write the sound file", rc);
    std::memcpy(frame_->data[0], pending_.data(), count * std::size_t(channels_) * sizeof(std::int16_t));
    // Stamped before the count advances: blocks of 4608 get 0, 4608, 9216.
    frame_->pts = encoded_;
    encoded_ += static_cast<std::int64_t>(count);
    pending_.clear();
    encode(frame_.get());
}

void FlacFileWriter::encode(const AVFrame* frame) {
    int rc = avcodec_send_frame(encoder_.get(), frame);
    if (rc < 0) fail("Cannot encode the sound file", rc);
    for (;;) {
        rc = avcodec_receive_packet(encoder_.get(), packet_.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return;  // needs input / drained
        if (rc < 0) fail("Cannot encode the sound file", rc);
        // Writing the header may have changed the stream's time base, so the encoder's times are
        // converted rather than assumed equal.
        av_packet_rescale_ts(packet_.get(), encoder_->time_base, stream_->time_base);
        packet_->stream_index = stream_->index;
        rc = av_write_frame(output_.get(), packet_.get());  // one stream: nothing to interleave
        // av_write_frame leaves the packet with its caller, so it is released here, before the
        // result is checked.
        av_packet_unref(packet_.get());
        if (rc < 0) fail("Cannot write the sound file", rc);
    }
}

}  // namespace reelwright
