#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "media/AVHandles.h"

namespace reelwright {

struct MovieWriterSettings;

/// H.264 on the GPU through VAAPI: FFmpeg's h264_vaapi encoder on a render node, fed
/// pictures uploaded from the 4:2:0 pictures a `MovieWriter` hands out.
///
/// Untested: none of the machines this is built and tested on has a render node, so only
/// the refusals (no node, a node that can't be opened) run in the tests; the encoding
/// itself follows FFmpeg's documented hwcontext encode flow and has never been run.
class VaapiEncoder {
public:
    /// The first render node ("renderD*", by name) in `folder`, e.g. /dev/dri/renderD128.
    static std::optional<std::filesystem::path> renderNode(const std::filesystem::path& folder);

    /// An opened encoder with `settings`' size, rate, bit rate and colour tags (High
    /// profile) on the first render node in `settings.renderNodes`; nothing when there is no
    /// node or it refuses (`why` then says what failed). `globalHeader` asks for the
    /// parameter sets out of band, as MPEG-4 wants.
    static std::unique_ptr<VaapiEncoder> open(const MovieWriterSettings& settings, bool globalHeader, std::string& why);

    ~VaapiEncoder();
    VaapiEncoder(const VaapiEncoder&) = delete;
    VaapiEncoder& operator=(const VaapiEncoder&) = delete;

    AVCodecContext* context() const { return encoder_.get(); }
    /// Hands over the codec context (the writer keeps it beside its other handles).
    av::CodecContextPtr takeContext() { return std::move(encoder_); }

    /// A GPU surface holding `picture` (4:2:0, the encoder's size), with its time and tags.
    av::FramePtr upload(const AVFrame& picture);

private:
    VaapiEncoder() = default;

    AVBufferRef* device_ = nullptr;
    AVBufferRef* frames_ = nullptr;
    av::CodecContextPtr encoder_;
    av::FramePtr staging_;  ///< NV12, the layout every VAAPI driver uploads
};

}  // namespace reelwright
