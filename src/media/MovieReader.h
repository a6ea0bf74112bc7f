#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/AVHandles.h"

namespace reelwright {

/// One track of a movie file, in file order.
struct TrackInfo {
    enum class Kind { video, audio, other };
    int index = 0;        ///< stream index in the file
    Kind kind = Kind::other;
    std::string codec;    ///< the codec's short name, e.g. "h264", "aac"
};

/// What a movie file holds, without decoding anything.
struct MovieInfo {
    double duration = 0;  ///< seconds; 0 when the file does not say
    std::vector<TrackInfo> tracks;
    bool hasVideo() const;
    bool hasAudio() const;
};

/// One decoded picture of a movie's video track.
///
/// The pixels are the decoder's own buffers, shared (not copied) through `frame`: a 4:2:0
/// picture is handed on exactly as decoded, anything else is converted once to BGRA.
/// Keeping a `VideoFrame` keeps its pixels alive; the reader never writes to them again.
struct VideoFrame {
    enum class Layout { yuv420, bgra };
    double time = 0;            ///< presentation time in seconds, as stored in the file
    int width = 0;
    int height = 0;
    Layout layout = Layout::yuv420;
    bool bt709 = true;          ///< matrix of a yuv420 frame: BT.709, else BT.601
    bool fullRange = false;     ///< range of a yuv420 frame
    std::shared_ptr<const AVFrame> frame;  ///< planes 0-2 (yuv420) or plane 0 (bgra)
};

/// Reads the first video track of a movie file, frame by frame in presentation order.
///
/// Not thread-safe: one thread reads at a time (it may hand the frames to others).
/// A file that stops decoding part way (cut short, damaged packets) simply ends early:
/// `next()` returns nothing once no further picture can be decoded.
class MovieReader {
public:
    /// How the decoder spreads its work over the cores.
    enum class Threads {
        /// Whole pictures in parallel (and slices): the most pictures per second from a
        /// stream of any layout, each picture handed out a few pictures late.
        frames,
        /// The slices of one picture in parallel, nothing held back: every picture comes
        /// out as soon as its packet is in, so a seek pays for no pipeline. On captures,
        /// which x264 cuts into one slice per encoder thread, faster than `frames` (one
        /// keyframe interval at 2880 x 1800 on two cores: 0.27 s against 0.38 s).
        slices,
    };

    /// Opens the file and its first video track's decoder. Throws `MediaError` when the
    /// file can't be opened as a movie, `RenderError::noVideoTrack()` when it has no video.
    explicit MovieReader(const std::filesystem::path& file, Threads threads = Threads::frames);
    ~MovieReader();
    MovieReader(const MovieReader&) = delete;
    MovieReader& operator=(const MovieReader&) = delete;

    /// Duration and tracks of a movie file. Throws `MediaError` when it can't be opened.
    static MovieInfo probe(const std::filesystem::path& file);

    const MovieInfo& info() const { return info_; }
    double duration() const { return info_.duration; }
    int width() const;
    int height() const;

    /// The next picture in presentation order, or nothing at the end of the track.
    std::optional<VideoFrame> next();

    /// The time `next()` will give (seconds, the file's), read from the next packet without
    /// decoding it; never later than that picture's. Nothing when it can't be told that way:
    /// at the end, while the decoder holds pictures back, or for a track that reorders them.
    std::optional<double> nextTime();

    /// Moves to the last keyframe at or before `time` (seconds, the file's own times), so
    /// that `next()` goes on from there. False when the file can't seek; the position is
    /// then unknown and the reader should be opened anew.
    bool seek(double time);

    /// Grows the decoder's picture pool towards `pictures` pictures' memory, one picture a
    /// call, each written once so that it is mapped; true once the pool holds them all (and
    /// they are back in it). Decoding with that many pictures held at once then maps no fresh
    /// memory, which on some machines costs several times the decoding. Call once a picture
    /// was decoded: the pool takes its shape.
    bool reserve(std::size_t pictures);

    /// From now on `next()` gives keyframes only, decoded without the deblocking filter: the
    /// pictures between are read but never decoded. For thumbnails, where a few hundred
    /// rough keyframes stand for a whole recording. Call before the first `next()`.
    void decodeKeyframesOnly();

    /// The times of the keyframes the file's index lists (seconds, the file's own times,
    /// increasing): where `seek` can land. Empty when the file has no index.
    std::vector<double> keyframeTimes() const;

private:
    bool receive(std::optional<VideoFrame>& out);
    bool read();
    VideoFrame wrap(AVFrame* decoded);

    av::InputPtr input_;
    av::CodecContextPtr decoder_;
    av::PacketPtr packet_;
    bool held_ = false;      ///< `packet_` was read (by `nextTime`) and not yet sent
    std::int64_t sent_ = 0;  ///< packets sent to the decoder and pictures received from it
    std::int64_t received_ = 0;
    av::FramePtr decoded_;
    av::SwsPtr converter_;
    std::vector<av::FramePtr> reserved_;  ///< pool pictures held while `reserve` grows the pool
    MovieInfo info_;
    int stream_ = -1;
    bool drained_ = false;  ///< all packets sent (or reading stopped), decoder flushed
    bool finished_ = false;
    std::filesystem::path file_;
};

}  // namespace reelwright
