/*
 * Runs a sound held in memory through a libavfilter graph and gathers the floats that come out.
 * `run` builds a graph for each call, with a source, the parsed chain and a sink pinned to the
 * input's format, then alternates between feeding a chunk and draining the output, and ends with a
 * flush. `faster` and `quieter` only write chain text that `run` can take. `noiseFloor` measures
 * the level that `quieter` expects, so cleaning a voice means measuring, building the chain, then
 * running it.
 */
#include "media/SoundFilter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "media/AVHandles.h"
#include "media/MediaError.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

namespace reelwright::SoundFilter {

namespace {

// Freeing the graph also frees the filters created in it, so `source` and `sink` in `run` are
// borrowed pointers that need no release of their own.
struct GraphDeleter {
    void operator()(AVFilterGraph* g) const { avfilter_graph_free(&g); }
};
struct InOutDeleter {
    void operator()(AVFilterInOut* io) const { avfilter_inout_free(&io); }
};

/// Frames handed to the graph at a time: small enough to keep its buffers small.
constexpr int chunkFrames = 4096;

// `code` is a negative FFmpeg error. Allocators that merely return null have none, so their
// callers pass AVERROR(ENOMEM).
[[noreturn]] void fail(const std::string& chain, const char* what, int code) {
    throw MediaError("Cannot filter the sound (" + chain + "): " + what + ": " + av::errorText(code));
}

}  // namespace

std::vector<float> run(std::span<const float> samples, int channels, int sampleRate, const std::string& chain) {
    std::unique_ptr<AVFilterGraph, GraphDeleter> graph(avfilter_graph_alloc());
    if (!graph) fail(chain, "out of memory", AVERROR(ENOMEM));
    // One thread: the export and the preview already keep every core busy elsewhere.
    graph->nb_threads = 1;
    char layout[64];
    AVChannelLayout channelLayout;
    av_channel_layout_default(&channelLayout, channels);
    av_channel_layout_describe(&channelLayout, layout, sizeof layout);
    char args[160];
    // For 48000 Hz stereo this gives
    // "sample_rate=48000:sample_fmt=flt:channel_layout=stereo:time_base=1/48000". A time base of
    // one sample frame lets the loop below use the frame index as the timestamp.
    std::snprintf(args, sizeof args, "sample_rate=%d:sample_fmt=flt:channel_layout=%s:time_base=1/%d", sampleRate,
                  layout, sampleRate);
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int rc = avfilter_graph_create_filter(&source, avfilter_get_by_name("abuffer"), "in", args, nullptr, graph.get());
    if (rc < 0) fail(chain, "the source", rc);
    rc = avfilter_graph_create_filter(&sink, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph.get());
    if (rc < 0) fail(chain, "the sink", rc);
    // The sink accepts just the input's own format, layout and rate, so the graph converts back
    // after a filter that works in another. `drain` relies on this when it reads plane 0 as
    // interleaved floats.
    const AVSampleFormat formats[] = {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_NONE};
    rc = av_opt_set_int_list(sink, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN);
    if (rc >= 0) rc = av_opt_set(sink, "ch_layouts", layout, AV_OPT_SEARCH_CHILDREN);
    const int rates[] = {sampleRate, -1};
    if (rc >= 0) rc = av_opt_set_int_list(sink, "sample_rates", rates, -1, AV_OPT_SEARCH_CHILDREN);
    if (rc < 0) fail(chain, "the sink's format", rc);

    std::unique_ptr<AVFilterInOut, InOutDeleter> outputs(avfilter_inout_alloc()), inputs(avfilter_inout_alloc());
    if (!outputs || !inputs) fail(chain, "out of memory", AVERROR(ENOMEM));
    // The names look crossed because they are seen from the chain: the source's open output feeds
    // the chain's "in", and the chain's "out" feeds the sink. They are duplicated because freeing
    // the list frees them.
    outputs->name = av_strdup("in");
    outputs->filter_ctx = source;
    inputs->name = av_strdup("out");
    inputs->filter_ctx = sink;
    // The parser may replace both lists through these pointers, so ownership leaves the smart
    // pointers first. Whatever remains is freed before `rc` is tested, so a chain that fails to
    // parse leaks nothing.
    AVFilterInOut* in = inputs.release();
    AVFilterInOut* out = outputs.release();
    rc = avfilter_graph_parse_ptr(graph.get(), chain.c_str(), &in, &out, nullptr);
    avfilter_inout_free(&in);
    avfilter_inout_free(&out);
    if (rc < 0) fail(chain, "the chain", rc);
    // Formats are negotiated here, so a chain that parsed well can still be refused.
    rc = avfilter_graph_config(graph.get(), nullptr);
    if (rc < 0) fail(chain, "the chain", rc);

    const auto ch = static_cast<std::size_t>(channels);
    // `channels` must be at least 1. A trailing partial frame is dropped: 7 stereo samples make 3
    // frames.
    const std::size_t frames = samples.size() / ch;
    std::vector<float> result;
    result.reserve(samples.size());
    av::FramePtr frame(av_frame_alloc()), got(av_frame_alloc());
    if (!frame || !got) fail(chain, "out of memory", AVERROR(ENOMEM));
    const auto drain = [&] {
        for (;;) {
            const int r = av_buffersink_get_frame(sink, got.get());
            // EAGAIN means the graph wants more input, EOF that it is finished after the flush;
            // neither is an error.
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
            if (r < 0) fail(chain, "filtering", r);
            const auto* data = reinterpret_cast<const float*>(got->data[0]);
            result.insert(result.end(), data, data + std::size_t(got->nb_samples) * ch);
            av_frame_unref(got.get());
        }
    };
    for (std::size_t f0 = 0; f0 < frames; f0 += chunkFrames) {
        // 10000 frames go in as 4096, 4096 and 1808.
        const std::size_t n = std::min<std::size_t>(chunkFrames, frames - f0);
        // The unref after each chunk resets the frame, so its format fields have to be set again
        // every time.
        frame->format = AV_SAMPLE_FMT_FLT;
        frame->sample_rate = sampleRate;
        av_channel_layout_copy(&frame->ch_layout, &channelLayout);
        frame->nb_samples = int(n);
        frame->pts = std::int64_t(f0);
        rc = av_frame_get_buffer(frame.get(), 0);
        if (rc < 0) fail(chain, "out of memory", rc);
        std::memcpy(frame->data[0], samples.data() + f0 * ch, n * ch * sizeof(float));
        rc = av_buffersrc_add_frame(source, frame.get());  // takes the frame's buffers
        av_frame_unref(frame.get());
        if (rc < 0) fail(chain, "filtering", rc);
        drain();
    }
    // A null frame marks the end of the input. Filters that hold samples back then release them,
    // and without this step the end of the sound would be missing.
    rc = av_buffersrc_add_frame(source, nullptr);
    if (rc < 0) fail(chain, "filtering", rc);
    drain();
    av_channel_layout_uninit(&channelLayout);
    return result;
}

// A factor of 5 is halved to 2.5, then 1.25, giving "atempo=2,atempo=2,atempo=1.250000". The small
// tolerance keeps a 2 with rounding noise from gaining a needless second instance.
std::string faster(double factor) {
    std::string chain;
    while (factor > 2.0 + 1e-9) {
        chain += "atempo=2,";
        factor /= 2.0;
    }
    char last[32];
    std::snprintf(last, sizeof last, "atempo=%.6f", factor);
    return chain + last;
}

double noiseFloor(std::span<const float> samples, int channels, int sampleRate) {
    // Counted in samples across all channels: 48000 Hz stereo gives 2400 * 2 = 4800. The lower
    // bounds of 1 keep the step above zero, so the loop ends.
    const auto window = std::size_t(std::max(1, sampleRate / 20) * std::max(1, channels));
    std::vector<double> levels;
    for (std::size_t w0 = 0; w0 + window <= samples.size(); w0 += window) {
        double sum = 0;
        for (std::size_t i = w0; i < w0 + window; ++i) sum += double(samples[i]) * samples[i];
        levels.push_back(sum / double(window));
    }
    // Only full windows are measured, so a sound shorter than one counts as silence.
    if (levels.empty()) return -100;
    const std::size_t quietest = std::max<std::size_t>(1, levels.size() / 10);
    // Moves the `quietest` smallest powers to the front without a full sort. With 95 windows that
    // is 9, and with fewer than 20 it is 1.
    std::nth_element(levels.begin(), levels.begin() + std::ptrdiff_t(quietest - 1), levels.end());
    double sum = 0;
    for (std::size_t i = 0; i < quietest; ++i) sum += levels[i];
    const double power = sum / double(quietest);
    // 1e-10 is exactly -100 dB, so the result meets the silence value without a jump and the
    // logarithm never sees zero.
    return power > 1e-10 ? 10 * std::log10(power) : -100;
}

std::string quieter(double floor) {
    // The denoiser's floor a little above the measured one takes the hiss down by about
    // 20 dB; it accepts -80 to -20 dB.
    char chain[64];
    std::snprintf(chain, sizeof chain, "afftdn=nr=24:nf=%.1f", std::clamp(floor + 3, -80.0, -20.0));
    return chain;
}

}  // namespace reelwright::SoundFilter
