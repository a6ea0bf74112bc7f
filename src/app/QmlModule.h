#pragma once

#include <QUrl>

class QQmlEngine;

namespace reelwright::QmlModule {

/// Lets `engine` import the views' module "Reelwright" (compiled in under qrc:/qt/qml/).
/// The module's C++ types register on that import; calling this also keeps the linker from
/// leaving their registration out of the static library.
void addTo(QQmlEngine& engine);

/// The address of a file of the module, e.g. "Main.qml" or "editor/PreviewView.qml".
QUrl file(const char* path);

}  // namespace reelwright::QmlModule
