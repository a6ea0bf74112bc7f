/*
 * Checks how a preview surface fits, shows and uploads frames, going from plain arithmetic to real
 * pixels. The fitting table needs no Qt application, while the other two tests take theirs from
 * guiApp() and skip if it returns null. The pixel test compares a window grab with the
 * controller's current frame, scaled separately, and then reuses the same window to count uploads,
 * so its last steps depend on the first grab.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <cstdlib>
#include <memory>

#include "app/PreviewSurface.h"
#include "app/QmlModule.h"
#include "app/QtTestApp.h"
#include "support/MediaTestSupport.h"

namespace reelwright {
namespace {

using namespace reelwright::testing;

TEST(PreviewSurfaceTest, FitsTheFrameAtItsAspectRatioCentred) {
    struct Case {
        QSizeF frame;
        QRectF bounds;
        QRectF fitted;
    };
    // The smaller scale wins: for 640 x 424 in 400 x 400 it is 400 / 640 = 0.625, so the height is
    // 424 x 0.625 = 265 and the spare 135 splits into 67.5 above and below. An empty frame or
    // empty bounds gives an empty rectangle.
    const Case cases[] = {
        {{640, 424}, {0, 0, 400, 400}, {0, 67.5, 400, 265}},       // bars above and below
        {{100, 200}, {0, 0, 400, 100}, {175, 0, 50, 100}},         // bars left and right
        {{1280, 720}, {10, 20, 640, 360}, {10, 20, 640, 360}},     // exact fit, offset bounds
        {{0, 0}, {0, 0, 400, 400}, {}},
        {{640, 424}, {0, 0, 0, 400}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(PreviewSurface::fitted(c.frame, c.bounds), c.fitted) << c.frame.width();
}

TEST(PreviewSurfaceTest, QmlMakesASurfaceBoundToTheAppModelsController) {
    if (!guiApp()) GTEST_SKIP() << "another kind of Qt application exists";
    QQmlEngine engine;
    QmlModule::addTo(engine);
    // Declared before the component and the object, so the surface is destroyed before the
    // controller it points to.
    PreviewController controller;
    engine.rootContext()->setContextProperty("preview", &controller);
    QQmlComponent component(&engine);
    component.setData("import Reelwright 1.0\nPreviewSurface { controller: preview }", QUrl());
    const std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    auto* surface = qobject_cast<PreviewSurface*>(object.get());
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(surface->controller(), &controller);
}

// An exact match with the window colour set below, so a pixel with even a little of the picture
// blended in does not count.
bool isBackground(QRgb p) { return qRed(p) == 255 && qGreen(p) == 0 && qBlue(p) == 255; }

TEST(PreviewSurfaceTest, ShowsTheFrameLetterboxedAndUploadsEachFrameOnce) {
    if (!guiApp()) GTEST_SKIP() << "another kind of Qt application exists";
    ScratchFolder dir;
    RecordingSession session;
    session.videoURL = dir.path("a.mov");
    session.width = 320;
    session.height = 200;
    session.cursor = {{0, 10, 190}};
    writeIndexedMovie(session.videoURL, 320, 200, {0, 1, 2}, MovieWriterSettings::capture(320, 200), 3);

    PreviewController controller;
    controller.open(session, 3, CursorArt::fallback());
    ASSERT_TRUE(controller.engine()->waitUntilSettled(10));
    ASSERT_TRUE(controller.currentFrame());
    ASSERT_EQ(controller.previewSize(), QSize(640, 424));

    QQuickWindow window;
    window.setColor(QColor(255, 0, 255));
    window.resize(400, 400);
    // Declared after the window so that it is destroyed first and leaves its parent item before
    // that goes away.
    PreviewSurface surface(window.contentItem());
    surface.setSize(QSizeF(400, 400));
    surface.setController(&controller);
    window.show();
    ASSERT_TRUE(runUntil([&] { return window.isExposed(); }));

    const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(400, 400));
    EXPECT_EQ(surface.uploadCount(), 1);

    // 640 x 424 in 400 x 400: 400 x 265 from row 67.5 on.
    for (int y : {0, 30, 66, 334, 370, 399})
        for (int x : {0, 200, 399}) EXPECT_TRUE(isBackground(shot.pixel(x, y))) << x << "," << y;
    const auto frame = controller.currentFrame();
    // This QImage wraps the pixels without copying them, so the local frame has to stay until
    // scaled() has made its own image.
    const QImage picture =
        QImage(frame->pixels.get(), frame->width, frame->height, frame->stride, QImage::Format_RGB32)
            .scaled(400, 265, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double difference = 0;
    int background = 0;
    // The picture covers rows 67.5 to 332.5; 70 to 329 stay clear of the half-covered rows at its
    // edges.
    for (int y = 70; y < 330; ++y)
        for (int x = 0; x < 400; ++x) {
            const QRgb a = shot.pixel(x, y), b = picture.pixel(x, int(y - 67.5));
            background += isBackground(a);
            difference += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
        }
    EXPECT_EQ(background, 0);
    // The mean difference per colour channel, over 260 rows of 400 pixels, leaves room for the two
    // scalers to filter differently.
    EXPECT_LT(difference / (260 * 400 * 3), 6.0);

    // Repainting the same frame uploads nothing; a new frame is uploaded once.
    surface.update();
    window.grabWindow();
    EXPECT_EQ(surface.uploadCount(), 1);
    int frames = 0;
    QObject::connect(&controller, &PreviewController::frameChanged, [&] { ++frames; });
    controller.seek(2.5);
    ASSERT_TRUE(controller.engine()->waitUntilSettled(10));
    // The signal is awaited as well as the engine, so the next grab comes after the controller has
    // announced the new frame.
    ASSERT_TRUE(runUntil([&] { return frames > 0; }));
    window.grabWindow();
    EXPECT_EQ(surface.uploadCount(), 2);
    window.grabWindow();
    EXPECT_EQ(surface.uploadCount(), 2);
}

}  // namespace
}  // namespace reelwright
