/*
 * Decodes a whole sound file in one call into floats held in memory. The file is opened through
 * av::openInput, its best audio stream gets a decoder, and a converter turns the decoder's sample
 * format into interleaved float. Packets then feed the decoder, and the frames that come out are
 * appended to the result, either as they are or averaged to mono. Setup errors throw MediaError,
 * while errors during decoding are passed over.
 */
#include "media/AudioFileReader.h"

#include <algorithm>

#include "media/AVHandles.h"
#include "media/MediaError.h"

extern "C" {
#include <libswresample/swresample.h>
}

namespace reelwright::AudioFileReader {

namespace {

struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

}  // namespace

Decoded read(const std::filesystem::path& file, int maxChannels) {
    const av::InputPtr input = av::openInput(file);
    const auto fail = [&](const std::string& why) -> MediaError {
        return MediaError("Cannot read the sound \"" + file.string() + "\": " + why);
    };
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) throw fail("it holds no sound");
    av::CodecContextPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) throw fail("out of memory");
    int rc = avcodec_parameters_to_context(decoder.get(), input->streams[stream]->codecpar);
    if (rc >= 0) rc = avcodec_open2(decoder.get(), codec, nullptr);
    if (rc < 0) throw fail(av::errorText(rc));
    const int channels = decoder->ch_layout.nb_channels;
    if (channels < 1 || decoder->sample_rate < 1) throw fail("its sound has no channels or rate");

    // Only the sample format changes here (to interleaved float): the rate stays the card's,
    // which the timing's drift fit describes; the channels are averaged below.
    SwrContext* raw = nullptr;
    rc = swr_alloc_set_opts2(&raw, &decoder->ch_layout, AV_SAMPLE_FMT_FLT, decoder->sample_rate, &decoder->ch_layout,
                             decoder->sample_fmt, decoder->sample_rate, 0, nullptr);
    // Taken over before rc is tested, so that an allocated context is freed when the next line
    // throws.
    SwrPtr convert(raw);
    if (rc < 0 || (rc = swr_init(convert.get())) < 0) throw fail(av::errorText(rc));

    Decoded out;
    out.sampleRate = decoder->sample_rate;
    // A maxChannels below 1 counts as 1, so mono is kept in any case. With 2, a stereo file stays
    // stereo, and a file with 6 channels becomes mono, not stereo.
    const bool kept = channels <= std::max(maxChannels, 1);
    out.channels = kept ? channels : 1;
    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    std::vector<float> interleaved;
    auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            interleaved.resize(std::size_t(frame->nb_samples) * std::size_t(channels));
            auto* to = reinterpret_cast<std::uint8_t*>(interleaved.data());
            const int got = swr_convert(convert.get(), &to, frame->nb_samples,
                                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            if (kept) {
                // A failed conversion gives a negative got; clamped to 0 it inserts nothing, where
                // a negative count would form an invalid range.
                out.samples.insert(out.samples.end(), interleaved.begin(),
                                   interleaved.begin() + std::ptrdiff_t(std::max(got, 0)) * channels);
                av_frame_unref(frame.get());
                continue;
            }
            for (int i = 0; i < got; ++i) {
                float sum = 0;
                for (int c = 0; c < channels; ++c) sum += interleaved[std::size_t(i * channels + c)];
                out.samples.push_back(sum / float(channels));
            }
            av_frame_unref(frame.get());
        }
    };
    // A torn or damaged frame (a killed recorder's last) is skipped: decoding goes on.
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // The decoder is emptied after each packet it accepts, which leaves it room for the next
        // one.
        if (packet->stream_index == stream && avcodec_send_packet(decoder.get(), packet.get()) >= 0) drain();
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended, so it releases the frames it still
    // holds back.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return out;
}

}  // namespace reelwright::AudioFileReader
