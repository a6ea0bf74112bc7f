#include "app/QmlModule.h"

#include <QQmlEngine>
#include <QString>

#include "app/FilmstripImages.h"

// Made by the module's type registration (qt_add_qml_module) beside this library.
void qml_register_types_Reelwright();

namespace reelwright::QmlModule {

void addTo(QQmlEngine& engine) {
    // Only a reference: the registration runs when QML first imports the module.
    [[maybe_unused]] volatile auto registration = &qml_register_types_Reelwright;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    // The timeline's thumbnails; the engine owns the provider.
    engine.addImageProvider(QString::fromLatin1(FilmstripImages::providerName), new FilmstripImages);
}

QUrl file(const char* path) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Reelwright/") + QString::fromUtf8(path));
}

}  // namespace reelwright::QmlModule
