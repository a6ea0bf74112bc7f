/*
 * Finds the recordings in a folder, newest first, with a duration and a cached thumbnail for each.
 * A subfolder counts only when it holds both the movie and the events file; it is dated from its
 * name or, failing that, from its movie's write time. Sorting and cutting to the limit come before
 * any movie is opened, so the costly decoding is bounded by the limit. A movie that cannot be read
 * stays listed, with a zero duration or an empty thumbnail path.
 */
#include "app/RecentRecordings.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "compose/ImageRender.h"
#include "media/MovieReader.h"
#include "recording/RecordingFolders.h"
#include "render/FrameSelector.h"

namespace reelwright::RecentRecordings {

namespace fs = std::filesystem;

namespace {

QDateTime writtenAt(const fs::path& file) {
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return {};
    const auto when = fs::file_time_type::clock::to_sys(written);
    return QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count());
}

/// The thumbnail of `movie` in `thumbnails`, made from its first frame unless already there.
fs::path thumbnailOf(const fs::path& movie, const fs::path& thumbnails) {
    std::error_code ec;
    const QDateTime written = writtenAt(movie);
    // Size and write time are part of the key, so a movie rewritten in place gets a new thumbnail;
    // nothing here deletes the old picture.
    const QByteArray key = QString::fromStdString(movie.string()).toUtf8() + '|' +
                           QByteArray::number(qulonglong(fs::file_size(movie, ec))) + '|' +
                           QByteArray::number(written.toMSecsSinceEpoch());
    const fs::path file =
        thumbnails / (QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().toStdString() + ".png");
    if (fs::exists(file, ec)) return file;
    try {
        MovieReader reader(movie);
        const std::optional<VideoFrame> first = reader.next();
        if (!first || first->width < 1 || first->height < 1) return {};
        const double scale = double(thumbnailWidth) / first->width;
        // Were thumbnailWidth 320, a 1920 by 1080 frame would scale by 1/6 to a height of 180; the
        // floor of 1 keeps an extremely wide frame from rounding to an empty picture.
        const int height = std::max(1, int(std::lround(first->height * scale)));
        std::vector<std::uint8_t> pixels(std::size_t(thumbnailWidth) * height * 4);
        renderBGRA(imageOf(*first).scaled(scale), {0, 0, thumbnailWidth, height}, pixels.data(), thumbnailWidth * 4);
        fs::create_directories(thumbnails, ec);
        // Written aside and renamed, so that a reader never sees half a picture.
        const fs::path part = file.string() + ".part";
        writePNG(part, pixels.data(), thumbnailWidth, height, thumbnailWidth * 4);
        fs::rename(part, file, ec);
        return ec ? fs::path() : file;
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

QDateTime madeAt(const fs::path& folder) {
    static const QRegularExpression named(
        QStringLiteral(R"(^Recording (\d{4}-\d\d-\d\d at \d\d\.\d\d\.\d\d)( \d+)?$)"));
    // "Recording 2025-03-07 at 14.05.09 2" yields the time 14:05:09, its suffix ignored; a month
    // 13 would match the pattern but fail as a date and fall through to the write time.
    const QRegularExpressionMatch match = named.match(QString::fromStdString(folder.filename().string()));
    if (match.hasMatch()) {
        const QDateTime started = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"));
        if (started.isValid()) return started;
    }
    return writtenAt(folder / RecordingFolders::movieName);
}

std::vector<Entry> list(const fs::path& recordings, const fs::path& thumbnails, std::size_t limit) {
    std::vector<Entry> found;
    std::error_code ec;
    // A missing folder or an error partway ends the scan quietly, keeping what was found so far.
    for (fs::directory_iterator it(recordings, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        std::error_code e;
        if (!fs::is_regular_file(folder / RecordingFolders::movieName, e) ||
            !fs::is_regular_file(folder / RecordingFolders::eventsName, e))
            continue;
        found.push_back({folder, madeAt(folder), 0, {}});
    }
    // Equal times are ordered by path, so the result does not depend on directory order.
    std::sort(found.begin(), found.end(), [](const Entry& a, const Entry& b) {
        return a.made != b.made ? a.made > b.made : a.folder > b.folder;
    });
    if (found.size() > limit) found.resize(limit);
    for (Entry& e : found) {
        const fs::path movie = e.folder / RecordingFolders::movieName;
        try {
            e.duration = MovieReader::probe(movie).duration;
        } catch (const std::exception&) {
        }
        e.thumbnail = thumbnailOf(movie, thumbnails);
    }
    return found;
}

}  // namespace reelwright::RecentRecordings
