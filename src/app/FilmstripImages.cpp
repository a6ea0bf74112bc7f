/*
 * Keeps the published strips in one mutex-guarded map and answers each image address with a copied
 * picture from it. A request takes a shared reference under the lock and copies pixels after
 * releasing it, so a slow copy never holds up publishing. Withdrawing drops only the map's
 * reference, and a request already under way keeps its strip until it returns.
 */
#include "FilmstripImages.h"

#include <map>
#include <mutex>

namespace reelwright {

namespace {

struct Shelf {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<const Filmstrip>> strips;
    std::uint64_t last = 0;
};

Shelf& shelf() {
    static Shelf instance;
    return instance;
}

std::shared_ptr<const Filmstrip> published(std::uint64_t number) {
    Shelf& s = shelf();
    const std::lock_guard lock(s.mutex);
    const auto found = s.strips.find(number);
    return found == s.strips.end() ? nullptr : found->second;
}

}  // namespace

FilmstripImages::FilmstripImages() : QQuickImageProvider(QQuickImageProvider::Image) {}

std::uint64_t FilmstripImages::publish(std::shared_ptr<const Filmstrip> strip) {
    Shelf& s = shelf();
    const std::lock_guard lock(s.mutex);
    // Counting up before use makes the first number 1. Numbers aren't reused after a withdrawal,
    // so an old address can't reach a newer strip.
    s.strips[++s.last] = std::move(strip);
    return s.last;
}

void FilmstripImages::withdraw(std::uint64_t number) {
    Shelf& s = shelf();
    const std::lock_guard lock(s.mutex);
    s.strips.erase(number);
}

QImage FilmstripImages::requestImage(const QString& id, QSize* size, const QSize&) {
    const QStringList parts = id.split(QLatin1Char('/'));
    bool numbered = parts.size() == 2;
    // The parse clears `numbered` when it fails: "7/3" asks for picture 3 of strip 7, while "7",
    // "x/3" and "7/3/1" leave `indexed` false and skip the lookup.
    const std::uint64_t number = numbered ? parts[0].toULongLong(&numbered) : 0;
    bool indexed = false;
    const qulonglong index = numbered ? parts[1].toULongLong(&indexed) : 0;
    const std::shared_ptr<const Filmstrip> strip = indexed ? published(number) : nullptr;
    if (!strip || index >= strip->count()) {
        if (size) *size = {};
        return {};
    }
    // A copy: the strip may be let go while Qt still holds the picture.
    const QImage picture = QImage(strip->thumb(std::size_t(index)), strip->thumbWidth, strip->thumbHeight,
                                  qsizetype(strip->stride()), QImage::Format_RGB32)
                               .copy();
    if (size) *size = picture.size();
    return picture;
}

}  // namespace reelwright
