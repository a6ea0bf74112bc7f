#include "media/AVHandles.h"

#include "media/MediaError.h"
#include "model/InputFile.h"

namespace reelwright::av {

InputPtr openInput(const std::filesystem::path& file) {
    // A movie named by a recording may be anything: the demuxer would wait forever on a FIFO.
    try {
        InputFile::requireRegular(file, InputFile::maxMovieBytes);
    } catch (const InputFile::Refused& refused) {
        throw MediaError(refused.what());
    }
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, file.c_str(), nullptr, nullptr);
    if (rc < 0) throw MediaError("Cannot open movie \"" + file.string() + "\": " + errorText(rc));
    InputPtr input(raw);
    rc = avformat_find_stream_info(input.get(), nullptr);
    if (rc < 0) throw MediaError("Cannot read movie \"" + file.string() + "\": " + errorText(rc));
    return input;
}

}  // namespace reelwright::av
