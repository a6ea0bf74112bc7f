#pragma once

#include <QQuickImageProvider>

#include <cstdint>
#include <memory>

#include "filmstrip/Filmstrip.h"

namespace reelwright {

/// The pictures of the filmstrips the editor shows, to QML as "image://filmstrip/<strip>/<i>":
/// picture i of the strip published under the number <strip>. Strips are published
/// process-wide (every engine's provider reads the same shelf); an address of a strip no
/// longer published gives an empty picture.
///
/// Thread rules: `publish` and `withdraw` from any thread; the provider answers on Qt
/// Quick's image threads.
class FilmstripImages : public QQuickImageProvider {
public:
    static constexpr const char* providerName = "filmstrip";

    FilmstripImages();
    QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

    /// Makes `strip` available; returns its number (never 0).
    static std::uint64_t publish(std::shared_ptr<const Filmstrip> strip);
    /// Lets strip `number` go.
    static void withdraw(std::uint64_t number);
};

}  // namespace reelwright
