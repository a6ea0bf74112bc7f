/*
 * Opens FFmpeg's VAAPI H.264 encoder and moves pictures from main memory onto GPU surfaces it can
 * read. `open` builds device, surface pool, encoder and staging picture in that order, since the
 * pool needs the device and the encoder needs the pool. `upload` then takes each picture through
 * the staging picture into a surface from the pool. It uses the pool and staging picture but not
 * the codec context, so this object must stay alive for uploads even after `takeContext` has
 * handed the context over.
 */
#include "media/VaapiEncoder.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <vector>

#include "media/MovieWriter.h"

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace reelwright {

namespace {

constexpr int surfacePool = 16;  // pictures in flight: the encoder's queue and one being filled

}  // namespace

// A folder that is missing or unreadable sets `ec` instead of throwing, and so ends up as no node.
std::optional<std::filesystem::path> VaapiEncoder::renderNode(const std::filesystem::path& folder) {
    std::error_code ec;
    std::vector<std::filesystem::path> nodes;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind("renderD", 0) == 0) nodes.push_back(it->path());
    if (nodes.empty()) return std::nullopt;
    // Directory order is arbitrary; sorting makes the choice repeatable, with renderD128 ahead of
    // renderD129.
    std::sort(nodes.begin(), nodes.end());
    return nodes.front();
}

std::unique_ptr<VaapiEncoder> VaapiEncoder::open(const MovieWriterSettings& settings, bool globalHeader,
                                                 std::string& why) {
    const auto node = renderNode(settings.renderNodes);
    if (!node) {
        why = "no render node in " + settings.renderNodes.string();
        return nullptr;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name("h264_vaapi");
    if (!codec) {
        why = "this FFmpeg has no h264_vaapi encoder";
        return nullptr;
    }
    // Created before anything it owns, so each early return below lets the destructor release
    // whatever exists by then.
    std::unique_ptr<VaapiEncoder> e(new VaapiEncoder);
    int rc = av_hwdevice_ctx_create(&e->device_, AV_HWDEVICE_TYPE_VAAPI, node->c_str(), nullptr, 0);
    if (rc < 0) {
        why = "cannot open " + node->string() + ": " + av::errorText(rc);
        return nullptr;
    }
    e->frames_ = av_hwframe_ctx_alloc(e->device_);
    if (!e->frames_) {
        why = "out of memory";
        return nullptr;
    }
    auto* frames = reinterpret_cast<AVHWFramesContext*>(e->frames_->data);
    // `format` is the opaque GPU surface type and `sw_format` the pixel layout inside it, which
    // has to match the staging picture. The pool's initialisation reads these fields, so they are
    // set before it.
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = settings.width;
    frames->height = settings.height;
    frames->initial_pool_size = surfacePool;
    rc = av_hwframe_ctx_init(e->frames_);
    if (rc < 0) {
        why = "cannot make GPU surfaces: " + av::errorText(rc);
        return nullptr;
    }

    e->encoder_.reset(avcodec_alloc_context3(codec));
    e->staging_.reset(av_frame_alloc());
    if (!e->encoder_ || !e->staging_) {
        why = "out of memory";
        return nullptr;
    }
    AVCodecContext* c = e->encoder_.get();
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_VAAPI;
    // The encoder gets a reference of its own, so the pool stays valid for a context that outlives
    // this object. A failed reference is caught below, before the encoder is opened.
    c->hw_frames_ctx = av_buffer_ref(e->frames_);
    c->time_base = AVRational{1, settings.timeScale};
    c->framerate = AVRational{settings.expectedFrameRate, 1};
    c->bit_rate = settings.averageBitRate;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_range = AVCOL_RANGE_MPEG;
    c->profile = FF_PROFILE_H264_HIGH;
    // Zero or a negative interval leaves the encoder's default spacing of keyframes.
    if (settings.keyframeInterval > 0) c->gop_size = settings.keyframeInterval;
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // An average rate like the software encoder's; constant quality where asked.
    if (settings.constantQuality) {
        // With the bit rate cleared, the fixed quantiser alone sets the quality.
        c->bit_rate = 0;
        c->global_quality = *settings.constantQuality;
        av_opt_set(c->priv_data, "rc_mode", "CQP", 0);
    } else {
        av_opt_set(c->priv_data, "rc_mode", "VBR", 0);
    }
    if (!c->hw_frames_ctx) {
        why = "out of memory";
        return nullptr;
    }
    rc = avcodec_open2(c, codec, nullptr);
    if (rc < 0) {
        why = "cannot start h264_vaapi on " + node->string() + ": " + av::errorText(rc);
        return nullptr;
    }

    // One picture serves all uploads. Its format and size must be set before the buffer is
    // requested, because they determine the planes allocated.
    AVFrame* s = e->staging_.get();
    s->format = AV_PIX_FMT_NV12;
    s->width = settings.width;
    s->height = settings.height;
    if (av_frame_get_buffer(s, 0) < 0) {
        why = "out of memory";
        return nullptr;
    }
    return e;
}

// Released in the reverse of the order they were made. The encoder is already null if it was
// taken, and the buffers may be null after a failed `open`; both cases are harmless.
VaapiEncoder::~VaapiEncoder() {
    encoder_.reset();
    av_buffer_unref(&frames_);
    av_buffer_unref(&device_);
}

// Expects three separate planes, Y, U and V, at least as large as the staging picture. Returns
// null when memory, a surface or the transfer fails.
av::FramePtr VaapiEncoder::upload(const AVFrame& picture) {
    AVFrame* s = staging_.get();
    // The encoder may still read the previous upload's surface, never the staging picture:
    // the transfer below copies it out before returning.
    if (av_frame_make_writable(s) < 0) return nullptr;
    const int w = s->width, h = s->height;
    // Copied row by row because the two pictures may pad their rows differently.
    for (int y = 0; y < h; ++y)
        std::memcpy(s->data[0] + std::ptrdiff_t(y) * s->linesize[0], picture.data[0] + std::ptrdiff_t(y) * picture.linesize[0],
                    std::size_t(w));
    // NV12 keeps chroma in one plane of alternating U and V bytes, so the two quarter-size planes
    // are woven together. At 1920x1080 that is 540 rows of 960 pairs.
    for (int y = 0; y < h / 2; ++y) {
        std::uint8_t* uv = s->data[1] + std::ptrdiff_t(y) * s->linesize[1];
        const std::uint8_t* u = picture.data[1] + std::ptrdiff_t(y) * picture.linesize[1];
        const std::uint8_t* v = picture.data[2] + std::ptrdiff_t(y) * picture.linesize[2];
        for (int x = 0; x < w / 2; ++x) {
            uv[2 * x] = u[x];
            uv[2 * x + 1] = v[x];
        }
    }
    av::FramePtr surface(av_frame_alloc());
    // The surface comes from the shared pool and goes back to it once its last reference is
    // dropped.
    if (!surface || av_hwframe_get_buffer(frames_, surface.get(), 0) < 0) return nullptr;
    if (av_hwframe_transfer_data(surface.get(), s, 0) < 0) return nullptr;
    // The transfer moves pixels only; the timestamp and colour tags have to be copied separately.
    av_frame_copy_props(surface.get(), &picture);
    return surface;
}

}  // namespace reelwright
