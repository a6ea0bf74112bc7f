/*
 * Exercises the image recipes end to end: a test builds an Image from buffers, planes, files or
 * generators, chains transforms and compositing on it, renders a pixel area and compares bytes or
 * levels with worked-out values or with a second recipe that must look the same. Image space has y
 * pointing up, while buffers and planes start with the top row, so row 0 of a buffer is read back
 * at the highest y. Colour components are ordered blue, green, red, alpha and are premultiplied
 * once rendered. The later tests vary schedule, thread and instruction form around one recipe and
 * demand identical bytes. The picture file tests write their own inputs into a temporary folder,
 * and the memory test measures decoding in forked children.
 */
#include "compose/Image.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <jpeglib.h>
#include <libexif/exif-data.h>

#include "compose/ImageRender.h"
#include "compose/Pixels.h"
#include "compose/SimdForm.h"

namespace reelwright {
namespace {

using testing::Pixels;
using testing::render;
using testing::solid;

// The pixel buffer dies when this returns. That is fine because fromBGRA without an owner takes a
// copy, which BGRABufferKeepsExtentAndPixels checks.
Image solidImage(int w, int h, std::array<std::uint8_t, 4> bgra) {
    const auto px = solid(w, h, bgra);
    return Image::fromBGRA(px.data(), w, h, w * 4);
}

// Compares component by component, so a failure names the channel: 0 is blue, 1 green, 2 red and 3
// alpha. The tolerance is in 8-bit levels and applies to alpha as well.
void expectNear(std::array<int, 4> actual, std::array<int, 4> expected, int tolerance, const std::string& what) {
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(actual[std::size_t(c)], expected[std::size_t(c)], tolerance) << what << ", component " << c;
}

// ---- sources -----------------------------------------------------------------------

TEST(ImageSources, BGRABufferKeepsExtentAndPixels) {
    // A row holds 3 * 4 = 12 bytes of pixels but the stride is 16, so two rows need 24 + 8 = 32
    // bytes. Reading with the row width instead of the stride would pull padding into the second
    // row.
    std::vector<std::uint8_t> px(3 * 2 * 4 + 8);  // stride with padding
    const std::ptrdiff_t stride = 16;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) std::memcpy(&px[y * stride + x * 4], std::array<std::uint8_t, 4>{std::uint8_t(10 * x), std::uint8_t(100 * y), 7, 255}.data(), 4);
    const Image copied = Image::fromBGRA(px.data(), 3, 2, stride);
    std::fill(px.begin(), px.end(), 0);  // the copy must not see this
    EXPECT_EQ(copied.extent(), (Rect{0, 0, 3, 2}));
    const Pixels p = render(copied, {0, 0, 3, 2});
    // Blue encodes x and green encodes the buffer row, so a swapped axis or a flipped picture
    // shows at once: (2, 1) is buffer row 0 with blue 20 and green 0, and (1, 0) is buffer row 1
    // with green 100.
    EXPECT_EQ(p.at(2, 1), (std::array<int, 4>{20, 0, 7, 255}));  // top row is row 0 of the buffer
    EXPECT_EQ(p.at(1, 0), (std::array<int, 4>{10, 100, 7, 255}));
}

TEST(ImageSources, BorrowedBufferLivesAsLongAsTheImage) {
    Image image;
    // A weak pointer watches the buffer without keeping it alive, so expired() tells exactly when
    // the last owner lets go.
    std::weak_ptr<std::vector<std::uint8_t>> watch;
    {
        auto owner = std::make_shared<std::vector<std::uint8_t>>(solid(4, 4, {1, 2, 3, 255}));
        watch = owner;
        image = Image::fromBGRA(owner->data(), 4, 4, 16, owner);
    }
    // The local owner is gone by now, so only the image can still hold the buffer. Assigning an
    // empty image below must drop that last reference at once.
    EXPECT_FALSE(watch.expired());
    EXPECT_EQ(render(image, {0, 0, 4, 4}).at(3, 3), (std::array<int, 4>{1, 2, 3, 255}));
    image = Image();
    EXPECT_TRUE(watch.expired());
}

TEST(ImageSources, BadArgumentsGiveEmptyImages) {
    const auto px = solid(2, 2, {0, 0, 0, 255});
    EXPECT_TRUE(Image::fromBGRA(px.data(), 0, 2, 8).isEmpty());
    // Two pixels need 8 bytes per row, so a stride of 4 would make rows overlap.
    EXPECT_TRUE(Image::fromBGRA(px.data(), 2, 2, 4).isEmpty());  // stride shorter than a row
    EXPECT_TRUE(Image::fromBGRA(nullptr, 2, 2, 8).isEmpty());
    // A zero or negative scale yields an empty image instead of an error, both on an image that is
    // already empty and on one with pixels.
    EXPECT_TRUE(Image().scaled(0, 1).isEmpty());
    EXPECT_TRUE(solidImage(2, 2, {0, 0, 0, 255}).scaled(-1, 1).isEmpty());
    // An empty image renders transparent.
    const Pixels p = render(Image(), {0, 0, 2, 2});
    EXPECT_EQ(p.at(0, 0), (std::array<int, 4>{0, 0, 0, 0}));
}

// One Y, U, V triple that fills a whole frame, with the BGRA colour it must decode to under the
// given matrix and range.
struct YUVCase {
    const char* name;
    YUVMatrix matrix;
    YUVRange range;
    std::uint8_t y, u, v;
    std::array<int, 4> bgra;
};

// Flat planes take interpolation out of the picture, so only the conversion arithmetic is tested.
// For limited red, luma gives (63 - 16) * 255 / 219 = 54.7 and V adds 1.5748 * 112 / 224 * 255 =
// 200.8, together about 255. For full-range 601 red, 76 + 1.402 * 127 = 254, which is why that row
// expects 254 and not 255.
TEST(ImageSources, YUV420PlanesAreReadWithTheirMatrixAndRange) {
    const YUVCase cases[] = {
        {"709 limited black", YUVMatrix::bt709, YUVRange::limited, 16, 128, 128, {0, 0, 0, 255}},
        {"709 limited white", YUVMatrix::bt709, YUVRange::limited, 235, 128, 128, {255, 255, 255, 255}},
        {"709 limited red", YUVMatrix::bt709, YUVRange::limited, 63, 102, 240, {0, 0, 255, 255}},
        {"709 limited below black clamps", YUVMatrix::bt709, YUVRange::limited, 0, 128, 128, {0, 0, 0, 255}},
        {"601 full red", YUVMatrix::bt601, YUVRange::full, 76, 85, 255, {0, 0, 254, 255}},
        {"601 full grey", YUVMatrix::bt601, YUVRange::full, 128, 128, 128, {128, 128, 128, 255}},
    };
    for (const YUVCase& c : cases) {
        const int w = 6, h = 4;
        // The three planes sit in one allocation: 24 luma bytes, then 6 of U from offset 24 and 6
        // of V from offset 30. The shared pointer is handed over as the owner of them all.
        auto planes = std::make_shared<std::vector<std::uint8_t>>(w * h + 2 * (w / 2) * (h / 2));
        std::fill(planes->begin(), planes->begin() + w * h, c.y);
        std::fill(planes->begin() + w * h, planes->begin() + w * h + 6, c.u);
        std::fill(planes->begin() + w * h + 6, planes->end(), c.v);
        const std::uint8_t* d = planes->data();
        const Image image = Image::fromYUV420(d, w, d + w * h, w / 2, d + w * h + 6, w / 2, w, h, c.matrix, c.range, planes);
        ASSERT_EQ(image.extent(), (Rect{0, 0, 6, 4})) << c.name;
        const Pixels p = render(image, {0, 0, w, h});
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) expectNear(p.at(x, y), c.bgra, 2, c.name);
    }
}

TEST(ImageSources, YUVReadManyTimesMatchesReadingItOnce) {
    // Motion blur samples one frame many times; then the frame is converted
    // once instead of per sample, which must not change the picture.
    const int w = 40, h = 30;
    std::vector<std::uint8_t> yp(w * h), up(20 * 15), vp(20 * 15);
    // The remainders keep luma within 16 to 235, U within 60 to 199 and V within 81 to 200, so the
    // frame is varied without using luma outside the limited range.
    for (std::size_t i = 0; i < yp.size(); ++i) yp[i] = std::uint8_t(16 + (i * 7) % 220);
    for (std::size_t i = 0; i < up.size(); ++i) up[i] = std::uint8_t(60 + (i * 13) % 140), vp[i] = std::uint8_t(200 - (i * 5) % 120);
    const Image yuv = Image::fromYUV420(yp.data(), w, up.data(), 20, vp.data(), 20, w, h, YUVMatrix::bt709,
                                        YUVRange::limited, nullptr);
    const Pixels once = render(yuv, {0, 0, w, h});
    // The reference starts from pixels that were already converted and rounded to 8 bits. Rendered
    // data is tightly packed with the top row first, so it can go straight back in with a stride
    // of w * 4.
    const Image bgra = Image::fromBGRA(once.data.data(), w, h, w * 4);
    // Stacks four slightly shifted copies at a quarter weight each, so the weights add up to 1 and
    // the source is sampled four times per output pixel. The sum starts from an empty image, which
    // adds nothing.
    const auto average = [](const Image& image) {
        Image sum;
        for (int i = 0; i < 4; ++i) sum = image.scaled(1.3).translated(0.37 * i, -0.21 * i).alphaScaled(0.25).plus(sum);
        return sum;
    };
    const Pixels many = render(average(yuv), {0, 0, 50, 38});
    // The scaled frame spans 52 x 39, so the 50 x 38 area covers nearly all of it. One level of
    // difference is allowed because the reference was rounded before it was averaged.
    const Pixels reference = render(average(bgra), {0, 0, 50, 38});
    for (std::size_t i = 0; i < many.data.size(); ++i) ASSERT_NEAR(many.data[i], reference.data[i], 1) << i;
}

TEST(ImageSources, YUVChromaIsSitedOnItsOwnBlock) {
    // Left half grey, right half strongly red in chroma: the colour change must
    // sit at the block edge, not shift by a block.
    const int w = 8, h = 2;
    std::vector<std::uint8_t> yp(w * h, 126), up(4, 128), vp(4, 128);
    // Four chroma columns cover luma columns 0-1, 2-3, 4-5 and 6-7, so raising V in the last two
    // turns luma columns 4 to 7 red.
    vp[2] = vp[3] = 240;
    const Image image = Image::fromYUV420(yp.data(), w, up.data(), 4, vp.data(), 4, w, h, YUVMatrix::bt709,
                                          YUVRange::limited, nullptr);
    const Pixels p = render(image, {0, 0, w, h});
    // With chroma placed at block centres, x 1.5 lies at chroma position 0.75, between the two
    // grey columns, and x 5.5 at 2.75, between the two red ones. Pixel 3 lies at 1.75, a quarter
    // of the way from grey centre 1.5 to red centre 2.5, so it must be reddish but weaker than
    // pixel 5.
    EXPECT_NEAR(p.at(1, 0)[2], p.at(1, 0)[1], 2);  // grey
    EXPECT_GT(p.at(5, 0)[2], p.at(5, 0)[1] + 100);  // red
    EXPECT_GT(p.at(3, 0)[2], p.at(3, 0)[1]);         // the edge pixel mixes
    EXPECT_LT(p.at(3, 0)[2], p.at(5, 0)[2]);
}

// ---- transforms and sampling ------------------------------------------------------------

TEST(ImageTransforms, BilinearBetweenPixelCentres) {
    std::vector<std::uint8_t> px = {0, 0, 0, 255, 200, 200, 200, 255};  // black, light
    const Image image = Image::fromBGRA(px.data(), 2, 1, 8);
    // Shifting by half a pixel averages neighbours.
    const Pixels half = render(image.translated(0.5, 0), {0, 0, 3, 1});
    // Pixel 1 has its centre at 1.5, which maps back to source x 1.0, halfway between the centres
    // at 0.5 and 1.5: (0 + 200) / 2 = 100.
    EXPECT_NEAR(half.at(1, 0)[0], 100, 1);
    // Scaling by 4: pixel centres in between follow the line from 0 to 200.
    const Pixels big = render(image.scaled(4, 1), {0, 0, 8, 1});
    EXPECT_EQ(big.at(1, 0)[0], 0);    // before the first centre: edge value
    EXPECT_NEAR(big.at(3, 0)[0], 75, 1);   // x 3.5 -> source 0.875 -> 3/8 of the way
    // Here x 4.5 maps to source 1.125, which is 0.625 of the way between the centres: 125.
    EXPECT_NEAR(big.at(4, 0)[0], 125, 1);
    // The last centre, 7.5, maps to 1.875, beyond the source centre at 1.5, so the edge value is
    // held rather than faded out.
    EXPECT_EQ(big.at(7, 0)[0], 200);
    EXPECT_EQ(image.scaled(4, 1).extent(), (Rect{0, 0, 8, 1}));
}

TEST(ImageTransforms, NestedTransformsFoldIntoOne) {
    const Image image = solidImage(10, 10, {50, 60, 70, 255});
    // The scale also doubles the earlier move: (3, 4) becomes (6, 8), and the last step makes it
    // (5, 8.5), the single translation that b uses.
    const Image a = image.translated(3, 4).scaled(2).translated(-1, 0.5);
    const Image b = image.scaled(2).translated(5, 8.5);
    EXPECT_EQ(a.extent(), b.extent());
    const IntRect area{0, 0, 30, 30};
    // Exact equality is required, half-pixel vertical offset included. Resampling once per nested
    // step would soften the edges more than the single transform does.
    EXPECT_EQ(render(a, area).data, render(b, area).data);
}

TEST(ImageTransforms, StrongDownscaleDoesNotAlias) {
    // A one-pixel checkerboard at a quarter of its size must become even grey;
    // point or plain bilinear sampling would pick single black or white texels.
    const int n = 64;
    // Both chroma planes share one buffer of neutral 128, so the 4:2:0 source is the same
    // checkerboard carried by luma alone.
    std::vector<std::uint8_t> px(n * n * 4), luma(n * n), chroma(n * n / 4, 128);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool on = (x + y) % 2;
            const std::uint8_t v = on ? 255 : 0;
            std::memcpy(&px[(y * n + x) * 4], std::array<std::uint8_t, 4>{v, v, v, 255}.data(), 4);
            // Limited-range white and black average to 125.5, which converts to (125.5 - 16) * 255
            // / 219 = 127.5, the same grey as the mean of 0 and 255 in the BGRA source.
            luma[y * n + x] = on ? 235 : 16;
        }
    const struct {
        const char* name;
        Image image;
    } sources[] = {
        {"BGRA", Image::fromBGRA(px.data(), n, n, n * 4)},
        {"YUV", Image::fromYUV420(luma.data(), n, chroma.data(), n / 2, chroma.data(), n / 2, n, n, YUVMatrix::bt709,
                                  YUVRange::limited, nullptr)},
    };
    for (const auto& source : sources)
        for (double scale : {0.3, 0.25, 0.1}) {
            // Truncation leaves out a partly covered last row and column: 64 * 0.3 = 19.2 gives
            // 19, and 64 * 0.1 = 6.4 gives 6. Those pixels would mix with transparency and miss
            // the grey.
            const std::int64_t size = std::int64_t(n * scale);
            const Pixels p = render(source.image.scaled(scale), {0, 0, size, size});
            for (std::int64_t y = 0; y < size; ++y)
                for (std::int64_t x = 0; x < size; ++x)
                    EXPECT_NEAR(p.at(x, y)[0], 128, 3) << source.name << " at scale " << scale;
        }
}

TEST(ImageTransforms, CropAndClampToExtent) {
    std::vector<std::uint8_t> px = {
        10, 10, 10, 255, 20, 20, 20, 255,  // top row
        30, 30, 30, 255, 40, 40, 40, 255,  // bottom row
    };
    const Image image = Image::fromBGRA(px.data(), 2, 2, 8);
    const Image cropped = image.cropped({1, 0, 5, 5});
    // A crop intersects with the extent, so the 5 x 5 request shrinks to the single column that
    // exists. It does not move the picture: x stays 1.
    EXPECT_EQ(cropped.extent(), (Rect{1, 0, 1, 2}));
    EXPECT_EQ(render(cropped, {0, 0, 2, 2}).at(0, 0)[3], 0);
    // y 0 is the bottom row, so the right column shows 40 here and not 20.
    EXPECT_EQ(render(cropped, {0, 0, 2, 2}).at(1, 0)[0], 40);
    EXPECT_TRUE(image.cropped({5, 5, 1, 1}).isEmpty());
    // A crop edge inside a pixel keeps the covered part of it.
    const Pixels half = render(image.cropped({0.5, 0, 1, 2}), {0, 0, 2, 2});
    // The crop runs from x 0.5 to 1.5 and covers half of both columns. Colour is premultiplied, so
    // it halves along with alpha: 10 becomes 5 and 20 becomes 10, with alpha 128.
    expectNear(half.at(0, 1), {5, 5, 5, 128}, 1, "left half of the top-left pixel");
    expectNear(half.at(1, 1), {10, 10, 10, 128}, 1, "right half of the top-right pixel");

    // Clamping repeats the edges without limit, also after a move and for a composite.
    const Image moved = image.translated(10, 10);
    // Three routes to the same moved picture: a plain bitmap with a transform, a composite with
    // empty layers, and a composite that is cropped first and moved afterwards. Clamping has to
    // find the same edge pixels in each of them.
    for (const Image& clamped : {moved.clampedToExtent(), moved.over(Image()).plus(Image()).clampedToExtent(),
                                 image.over(Image::color({0, 0, 0, 0})).cropped({0, 0, 2, 2}).translated(10, 10).clampedToExtent()}) {
        EXPECT_TRUE(clamped.extent().isInfinite());
        const Pixels p = render(clamped, {0, 0, 30, 30});
        // The picture covers 10 to 12 on both axes, so x 11 is its right column and y 11 its top
        // row. That is why the pixel straight above reads 20 and the one straight left reads 10.
        EXPECT_EQ(p.at(0, 0)[0], 30);    // below-left: bottom-left pixel
        EXPECT_EQ(p.at(29, 29)[0], 20);  // above-right: top-right pixel
        EXPECT_EQ(p.at(11, 25)[0], 20);  // straight above: top row
        EXPECT_EQ(p.at(0, 11)[0], 10);   // straight left: left column
    }
}

// ---- compositing ---------------------------------------------------------------------------

TEST(ImageCompositing, OperationsOnPremultipliedColour) {
    // Colours are passed with straight alpha and premultiplied inside. Source-over then gives top
    // + bottom * (1 - top alpha): half blue over red is blue 0.5, red 1 * 0.5 and alpha 0.5 + 0.5
    // = 1, hence {128, 0, 128, 255}. Addition sums the premultiplied components, alpha included. A
    // blend mixes input * mask + background * (1 - mask), so a clear mask returns the background
    // unchanged, with its half alpha.
    const Image red = Image::color({1, 0, 0, 1});
    const Image halfBlue = Image::color({0, 0, 1, 0.5});  // premultiplied (0, 0, 0.5, 0.5)
    const Image halfWhite = Image::color({1, 1, 1, 0.5});
    struct Case {
        const char* name;
        Image image;
        std::array<int, 4> bgra;
    } cases[] = {
        {"source-over", halfBlue.over(red), {128, 0, 128, 255}},
        {"over transparent", halfBlue.over(Image()), {128, 0, 0, 128}},
        {"alpha scale", red.alphaScaled(0.25), {0, 0, 64, 64}},
        {"alpha scale of a scale", red.alphaScaled(0.5).alphaScaled(0.5), {0, 0, 64, 64}},
        {"addition", red.alphaScaled(0.5).plus(halfBlue), {128, 0, 128, 255}},
        {"addition saturates on output", red.plus(red), {0, 0, 255, 255}},
        {"blend, opaque mask", Image::blend(red, halfBlue, Image::color({1, 1, 1, 1})), {0, 0, 255, 255}},
        {"blend, clear mask", Image::blend(red, halfBlue, Image::color({1, 1, 1, 0})), {128, 0, 0, 128}},
        {"blend, half mask", Image::blend(red, Image::color({0, 0, 1, 1}), halfWhite), {128, 0, 128, 255}},
    };
    // One pixel stands for the whole result, since the layers here are flat colours. The tolerance
    // of 1 absorbs how a half, 127.5, is rounded.
    for (const Case& c : cases) expectNear(render(c.image, {0, 0, 2, 2}).at(1, 1), c.bgra, 1, c.name);
}

TEST(ImageCompositing, BlendWithARoundedMaskMatchesTheGeneralMix) {
    // The inside of an opaque rounded mask takes the input alone; the result
    // must not differ from mixing every pixel through the mask.
    const Image input = Image::linearGradient({0, 0}, {1, 0.2, 0.1, 1}, {60, 40}, {0.1, 0.3, 1, 1});
    const Image background = Image::color({0.2, 0.7, 0.3, 1});
    // The left edge at 4.5 and the top edge at 36.25 fall inside pixels. Together with the arcs
    // this gives partly covered pixels next to the fully covered inside, so the border between the
    // two ways of mixing is tested too.
    const Image mask = Image::roundedRectangle({4.5, 3, 50, 33.25}, 7, {1, 1, 1, 1});
    const Image viaSum = mask.plus(Image::color({0, 0, 0, 0}));  // same coverage, not a plain rounded rectangle
    const IntRect area{0, 0, 60, 40};
    const Pixels fast = render(Image::blend(input, background, mask), area);
    const Pixels general = render(Image::blend(input, background, viaSum), area);
    for (std::size_t i = 0; i < fast.data.size(); ++i) ASSERT_NEAR(fast.data[i], general.data[i], 1) << i;
}

TEST(ImageCompositing, BlendOutsideTheInputShowsTheBackgroundThroughTheMask) {
    // The three layers end at different places: the input at x 2, the mask at x 3 and the
    // background at x 4. The four columns therefore show the possible combinations along one row.
    const Image input = Image::color({1, 0, 0, 1}).cropped({0, 0, 2, 4});
    const Image background = Image::color({0, 0, 1, 1}).cropped({0, 0, 4, 4});
    const Image mask = Image::roundedRectangle({0, 0, 3, 4}, 0, {1, 1, 1, 1});
    const Image b = Image::blend(input, background, mask);
    EXPECT_EQ(b.extent(), (Rect{0, 0, 4, 4}));
    const Pixels p = render(b, {0, 0, 4, 4});
    EXPECT_EQ(p.at(0, 0), (std::array<int, 4>{0, 0, 255, 255}));  // input
    // Where the mask is on, the background is weighted by zero even though the input has nothing
    // there. The result is a hole, not the background showing through.
    EXPECT_EQ(p.at(2, 0), (std::array<int, 4>{0, 0, 0, 0}));       // mask on, input transparent
    EXPECT_EQ(p.at(3, 0), (std::array<int, 4>{255, 0, 0, 255}));  // mask off: background
}

// ---- generators -------------------------------------------------------------------------------

TEST(ImageGenerators, RoundedRectangleHasAnAntiAliasedEdge) {
    const Image rr = Image::roundedRectangle({2, 2, 20.5, 10}, 4, {1, 1, 1, 1});
    EXPECT_EQ(rr.extent(), (Rect{2, 2, 20.5, 10}));
    const Pixels p = render(rr, {0, 0, 26, 14});
    EXPECT_EQ(p.at(10, 6)[3], 255);  // inside
    EXPECT_EQ(p.at(10, 2)[3], 255);  // first row, straight part
    EXPECT_EQ(p.at(10, 1)[3], 0);    // just outside
    // The edge lies at 2 + 20.5 = 22.5, so pixel 22 is half covered: 0.5 * 255 = 127.5.
    EXPECT_NEAR(p.at(22, 6)[3], 128, 1);  // right edge at x 22.5 covers half the pixel
    // The arc is centred on (6, 6) with radius 4. The centre of pixel (2, 2) is 3.5 * 1.414 = 4.95
    // away, well outside, while that of pixel (3, 3) is 3.54 away, inside but with the pixel's
    // outer corner beyond the arc at 4.24.
    EXPECT_EQ(p.at(2, 2)[3], 0);     // corner cut by the radius
    const int corner = p.at(3, 3)[3];
    EXPECT_GT(corner, 0);            // partly covered on the arc
    EXPECT_LT(corner, 255);
    EXPECT_EQ(p.at(2, 6), (std::array<int, 4>{255, 255, 255, 255}));
}

TEST(ImageGenerators, LinearGradientEndsAtItsColoursAndStaysConstantBeyond) {
    const Image g = Image::linearGradient({10, 0}, {1, 0, 0, 1}, {20, 0}, {0, 0, 1, 1});
    const Pixels p = render(g, {0, 0, 30, 1});
    EXPECT_EQ(p.at(0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(p.at(9, 0), (std::array<int, 4>{0, 0, 255, 255}));
    // Colour is taken at the pixel centre: x 14.5 is 0.45 of the way from 10 to 20, so red is 0.55
    // * 255 = 140 and blue 0.45 * 255 = 115.
    expectNear(p.at(14, 0), {115, 0, 140, 255}, 1, "x 14.5");
    EXPECT_EQ(p.at(20, 0), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(p.at(29, 0), (std::array<int, 4>{255, 0, 0, 255}));
}

// ---- Gaussian blur --------------------------------------------------------------------------------

/// The exact blur of a pixel-aligned opaque white square: the product of two
/// one-dimensional sums of the Gaussian integrated over each pixel.
double exactSquareBlur(double x, double y, double x0, double x1, double sigma) {
    const auto axis = [&](double c) {
        const double s = sigma * std::sqrt(2.0);
        return 0.5 * (std::erf((x1 - c) / s) - std::erf((x0 - c) / s));
    };
    // Moves from a pixel index to its centre, where the renderer's value belongs.
    return axis(x + 0.5) * axis(y + 0.5);
}

TEST(ImageBlur, WithinOneLevelOfTheTrueGaussian) {
    const int n = 48;
    std::vector<std::uint8_t> px(n * n * 4, 0);
    // The square is centred in the 48-pixel picture, 16 from every side, so flipping rows between
    // buffer and image space leaves it in place. Opaque white has four equal components, so one
    // expected value serves them all.
    for (int y = 16; y < 32; ++y)
        for (int x = 16; x < 32; ++x) std::fill_n(&px[(y * n + x) * 4], 4, 255);
    const Image square = Image::fromBGRA(px.data(), n, n, n * 4);
    // The range runs from under one pixel to nearly the size of the picture, so that a switch of
    // method with growing sigma would have to hold the same accuracy on both sides.
    for (double sigma : {0.8, 2.5, 7.0, 9.0, 12.0, 16.0, 25.0, 40.0}) {
        const Image blurred = square.blurred(sigma);
        // The blur grows the picture by three sigma on each side, rounded up to whole pixels:
        // sigma 0.8 gives 3 and sigma 2.5 gives 8. The whole grown area is checked, tails
        // included.
        const std::int64_t m = std::int64_t(std::ceil(3 * sigma));
        EXPECT_EQ(blurred.extent(), (Rect{-double(m), -double(m), double(n + 2 * m), double(n + 2 * m)}));
        const IntRect area{-m, -m, n + 2 * m, n + 2 * m};
        const Pixels p = render(blurred, area);
        // Within 1/255, plus half a level for the 8-bit output.
        double worst = 0;
        for (std::int64_t y = area.y; y < area.maxY(); ++y)
            for (std::int64_t x = area.x; x < area.maxX(); ++x) {
                const double expected = 255 * exactSquareBlur(double(x), double(y), 16, 32, sigma);
                for (int c = 0; c < 4; ++c) worst = std::max(worst, std::fabs(p.at(x, y)[std::size_t(c)] - expected));
            }
        // Tracking only the largest error gives one message per sigma instead of thousands of
        // failing pixels.
        EXPECT_LE(worst, 1.5) << "sigma " << sigma;
    }
}

TEST(ImageBlur, ClampedEdgesKeepAFlatPictureFlat) {
    const Image flat = solidImage(40, 30, {90, 120, 200, 255});
    for (double sigma : {3.0, 30.0}) {
        // The order matters. Clamping first surrounds the picture with its own edge colour;
        // blurring without it would mix transparency into the borders. The crop then brings the
        // unlimited extent back to the picture.
        const Pixels p = render(flat.clampedToExtent().blurred(sigma).cropped({0, 0, 40, 30}), {0, 0, 40, 30});
        for (std::int64_t y : {0, 15, 29})
            for (std::int64_t x : {0, 20, 39}) expectNear(p.at(x, y), {90, 120, 200, 255}, 1, "flat");
    }
    // A sigma of 0 must add no margin.
    EXPECT_EQ(flat.blurred(0).extent(), flat.extent());
}

// ---- rendering ------------------------------------------------------------------------------------

Image busyRecipe() {
    // A deterministic recipe that passes through many paths at once: enlarging, reducing,
    // fractional moves, addition, a gradient and a masked blend. Tests compare its renders with
    // one another, so it has no expected colours of its own.
    std::vector<std::uint8_t> px(97 * 61 * 4);
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * 37) % 251);
    // Opaque alpha keeps the pattern valid as premultiplied colour, since no component can exceed
    // 255.
    for (std::size_t i = 3; i < px.size(); i += 4) px[i] = 255;
    const Image pic = Image::fromBGRA(px.data(), 97, 61, 97 * 4);
    const Image layer = pic.scaled(1.7).translated(3.3, -2.1).plus(pic.scaled(0.41).translated(20, 10).alphaScaled(0.5));
    const Image mask = Image::roundedRectangle({5, 5, 120, 70}, 9, {1, 1, 1, 1});
    const Image back = Image::linearGradient({0, 90}, {0.2, 0.4, 0.9, 1}, {150, 0}, {0.9, 0.5, 0.1, 1});
    // The crop fixes the extent at 150 x 90, the area the tests render.
    return Image::blend(layer, back, mask).cropped({0, 0, 150, 90});
}

TEST(ImageRendering, PixelsDoNotDependOnTheSchedule) {
    const Image recipe = busyRecipe();
    const IntRect area{0, 0, 150, 90};
    const Pixels reference = render(recipe, area, {90, 1});
    // The comparison is exact. Any dependence on where the work is split, for instance a sample
    // position accumulated from the start of a band, would change some byte. The last entry checks
    // the default schedule.
    for (RenderSchedule s : {RenderSchedule{1, 0}, RenderSchedule{7, 2}, RenderSchedule{2, 1}, RenderSchedule{}})
        EXPECT_EQ(render(recipe, area, s).data, reference.data) << "band height " << s.bandHeight;
    // A sub-area gives the same pixels as the same part of the whole.
    const Pixels part = render(recipe, {40, 20, 30, 17});
    // Pixels are addressed in image coordinates, not relative to the rendered area, so (55, 30)
    // names the same point in both results.
    EXPECT_EQ(part.at(55, 30), reference.at(55, 30));
}

TEST(ImageRendering, PixelsDoNotDependOnWhatTheThreadRenderedBefore) {
    // Scratch memory is reused between renders; nothing may read it before writing it.
    const Image recipes[] = {
        busyRecipe(),
        Image::linearGradient({0, 0}, {0.1, 0.2, 0.3, 1}, {150, 90}, {0.9, 0.8, 0.7, 1}).cropped({0, 0, 150, 90}),
        Image::roundedRectangle({3, 3, 140, 80}, 12, {0.5, 0.5, 0.5, 1}).over(Image::color({0.2, 0.1, 0, 1})),
    };
    const IntRect area{0, 0, 150, 90};
    for (const Image& recipe : recipes) {
        Pixels fresh;
        std::thread([&] { fresh = render(recipe, area, {0, 1}); }).join();  // a new thread has new scratch
        // Fills this thread's scratch with leftovers from different recipes, under another
        // schedule than the one compared. The render after it uses the same schedule as the fresh
        // one, so what the scratch held before is the difference under test.
        for (const Image& other : recipes) render(other, area, {5, 1});
        EXPECT_EQ(render(recipe, area, {0, 1}).data, fresh.data);
    }
}

TEST(ImageRendering, SeveralThreadsRenderingAtOnceGetIdenticalPixels) {
    const Image recipe = busyRecipe();
    const IntRect area{0, 0, 150, 90};
    const Pixels reference = render(recipe, area, {1, 1});
    // Sized before the threads start, because each of them keeps a pointer to its own element and
    // a growing vector would move them.
    std::vector<Pixels> results(6);
    {
        // The inner scope ends with the jthread destructors, which join. Only after that may the
        // results be read.
        std::vector<std::jthread> threads;
        for (Pixels& r : results)
            threads.emplace_back([&recipe, &area, out = &r] {
                for (int i = 0; i < 5; ++i) *out = render(recipe, area);
            });
    }
    for (const Pixels& r : results) EXPECT_EQ(r.data, reference.data);
}

TEST(ImageRendering, PixelsDoNotDependOnTheInstructionForm) {
    // The sampling, level and compositing loops run in AVX2 where the machine has it and
    // portably elsewhere: both must give the same bytes. Widths leave tails after any vector.
    const int w = 203, h = 117;
    // Odd sizes round the chroma planes up: (203 + 1) / 2 = 102 by (117 + 1) / 2 = 59.
    std::vector<std::uint8_t> yp(std::size_t(w) * h), up(std::size_t(102) * 59), vp(up.size());
    for (std::size_t i = 0; i < yp.size(); ++i) yp[i] = std::uint8_t((i * 29) % 256);
    for (std::size_t i = 0; i < up.size(); ++i) up[i] = std::uint8_t((i * 53) % 256), vp[i] = std::uint8_t((i * 71) % 256);
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    // Alpha follows the pattern too, unlike in busyRecipe. The colours need no meaning here, only
    // the same bytes from each form.
    for (std::size_t i = 0; i < px.size(); ++i) px[i] = std::uint8_t((i * 37) % 251);
    // Made anew for each form: a source keeps its mip levels and conversion once made.
    const auto recipes = [&] {
        const Image yuv = Image::fromYUV420(yp.data(), w, up.data(), 102, vp.data(), 102, w, h, YUVMatrix::bt709,
                                            YUVRange::limited, nullptr);
        const Image pic = Image::fromBGRA(px.data(), w, h, w * 4);
        Image blurred;
        // Four overlapping samples per pixel, meant to reach the path that converts a 4:2:0 frame
        // once and then reads it repeatedly.
        for (int i = 0; i < 4; ++i) blurred = yuv.scaled(0.9).translated(0.5 * i, 0).alphaScaled(0.25).plus(blurred);
        return std::vector<std::pair<std::string, Image>>{
            {"busy", busyRecipe()},
            {"bitmap at full size, up and to a level",
             pic.over(pic.scaled(1.73).translated(-3.3, 2.1)).over(pic.scaled(0.23, 0.31).translated(10.5, 7.25))},
            {"4:2:0 at full size, up and to a level",
             yuv.translated(0.3, 0.6)
                 .over(yuv.scaled(1.41).translated(-20.1, -9.9))
                 .over(yuv.scaled(0.37).translated(4.1, 3.3))},
            {"4:2:0 sampled many times", blurred},
            {"large blur", pic.blurred(11.0).cropped({0, 0, 230, 130})},
            {"generators and a masked blend",
             Image::blend(pic, Image::linearGradient({0, 10}, {0.2, 0.4, 0.9, 1}, {230, 120}, {0.9, 0.5, 0.1, 0.7}),
                          Image::roundedRectangle({5.3, 4.7, 180.2, 101.9}, 11.5, {1, 1, 1, 1}))},
        };
    };
    const IntRect area{0, 0, 230, 130};
    const SimdForm was = simd::form();
    std::vector<std::vector<std::vector<std::uint8_t>>> results;  // per form, per recipe
    // Counts down from the best form the machine supports to form 0, so results.front() belongs to
    // the best one. On a machine whose best form is 0 there is a single result, which is compared
    // with itself.
    for (int f = int(simd::bestForm()); f >= 0; --f) {
        // Must come before recipes() runs in the loop below, so that levels and conversions kept
        // by the sources are made with the form under test.
        simd::setForm(SimdForm(f));
        results.emplace_back();
        for (const auto& [name, recipe] : recipes()) {
            std::vector<std::uint8_t> out = render(recipe, area, {7, 2}).data;
            // Luma takes 230 * 130 = 29900 bytes and each chroma plane a quarter of that, 7475,
            // which makes 3/2 of the area. The even sizes make these divisions exact.
            std::vector<std::uint8_t> planes(std::size_t(area.width * area.height) * 3 / 2);
            std::uint8_t* u = planes.data() + area.width * area.height;
            std::uint8_t* v = u + area.width * area.height / 4;
            renderYUV420(recipe, area, planes.data(), area.width, u, area.width / 2, v, area.width / 2, {16, 2});
            // The planes are appended to the BGRA bytes, so one comparison covers both kinds of
            // output.
            out.insert(out.end(), planes.begin(), planes.end());
            results.back().push_back(std::move(out));
        }
    }
    // The form is shared state that outlives this test, so the earlier choice is put back for the
    // tests that follow.
    simd::setForm(was);
    // Built again only to label failures. The order matches the results because the same lambda
    // made both.
    const auto names = recipes();
    for (const auto& form : results)
        for (std::size_t i = 0; i < form.size(); ++i) EXPECT_EQ(form[i], results.front()[i]) << names[i].first;
}

// Expected samples of one colour, held as int so that they can be compared with a tolerance.
struct YUVPixel {
    int y, u, v;
};

// Luma is 16 + 219 * Y and chroma 128 + 224 * C. For red, Y is 0.2126, so luma is 62.6 and rounds
// to 63; U is 128 - 224 * 0.2126 / 1.8556 = 102 and V is 128 + 224 * 0.7874 / 1.5748 = 240. The
// planes carry no alpha, so a fully transparent colour, premultiplied to zero, comes out as black.
TEST(ImageRendering, YUV420IsBT709LimitedRange) {
    struct Case {
        const char* name;
        Color color;
        YUVPixel expected;
    } cases[] = {
        {"black", {0, 0, 0, 1}, {16, 128, 128}},
        {"white", {1, 1, 1, 1}, {235, 128, 128}},
        {"red", {1, 0, 0, 1}, {63, 102, 240}},
        {"green", {0, 1, 0, 1}, {173, 42, 26}},
        {"blue", {0, 0, 1, 1}, {32, 240, 118}},
        {"transparent comes out black", {1, 1, 1, 0}, {16, 128, 128}},
    };
    for (const Case& c : cases) {
        // A 5 x 3 picture needs 3 x 2 chroma samples. The last column and row belong to blocks cut
        // by the picture's edge, and they must still hold the plain colour.
        const int w = 5, h = 3;  // odd sizes: chroma rounds up
        std::vector<std::uint8_t> y(w * h), u(3 * 2), v(3 * 2);
        renderYUV420(Image::color(c.color), {0, 0, w, h}, y.data(), w, u.data(), 3, v.data(), 3);
        for (auto s : y) EXPECT_NEAR(s, c.expected.y, 1) << c.name;
        for (auto s : u) EXPECT_NEAR(s, c.expected.u, 1) << c.name;
        for (auto s : v) EXPECT_NEAR(s, c.expected.v, 1) << c.name;
    }
}

TEST(ImageRendering, YUVChromaIsTheMeanOfEachBlock) {
    // Colours change from pixel to pixel both ways, so a mixed-up pixel would show.
    const Image image = Image::linearGradient({0, 0}, {1, 0, 0.2, 1}, {13, 0}, {0, 0.3, 1, 1})
                            .alphaScaled(0.5)
                            .plus(Image::linearGradient({0, 0}, {0, 0, 0, 1}, {0, 9}, {0, 1, 1, 1}).alphaScaled(0.5))
                            .cropped({0, 0, 38, 10});
    const IntRect area{0, 0, 38, 10};
    const Pixels rgb = render(image, area);
    std::vector<std::uint8_t> y(38 * 10), u(19 * 5), v(19 * 5);
    renderYUV420(image, area, y.data(), 38, u.data(), 19, v.data(), 19);
    for (int cy = 0; cy < 5; ++cy)
        for (int cx = 0; cx < 19; ++cx) {
            double s[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    // The chroma planes start at the top while at() counts y from the bottom, so
                    // chroma row 0 averages image rows 9 and 8.
                    const auto p = rgb.at(2 * cx + dx, 9 - (2 * cy + dy));
                    for (int c = 0; c < 3; ++c) s[c] += p[std::size_t(c)] / 255.0 / 4;
                }
            // s holds the block mean in BGR order on a scale of 0 to 1, so s[2] is red and takes
            // the weight 0.2126.
            const double luma = 0.2126 * s[2] + 0.7152 * s[1] + 0.0722 * s[0];
            // The divisors bring the colour differences to the range -0.5 to 0.5: 1.8556 is 2 * (1
            // - 0.0722) and 1.5748 is 2 * (1 - 0.2126). The tolerance allows for rounding both in
            // the BGRA render used as reference and in the planes.
            EXPECT_NEAR(u[cy * 19 + cx], 128 + 224 * (s[0] - luma) / 1.8556, 1.5) << cx << ", " << cy;
            EXPECT_NEAR(v[cy * 19 + cx], 128 + 224 * (s[2] - luma) / 1.5748, 1.5) << cx << ", " << cy;
        }
}

TEST(ImageRendering, YUVRoundTripThroughTheEngine) {
    // Render smooth colours to YUV and read the planes back as a source: close
    // to the BGRA render (sharp colour edges would lose chroma detail by design).
    const Image recipe = Image::blend(
        Image::linearGradient({0, 0}, {0.9, 0.2, 0.1, 1}, {150, 90}, {0.1, 0.9, 0.6, 1}),
        Image::linearGradient({0, 90}, {0.2, 0.4, 0.9, 1}, {150, 0}, {0.9, 0.8, 0.1, 1}),
        Image::roundedRectangle({5, 5, 120, 70}, 9, {1, 1, 1, 1}));
    const IntRect area{0, 0, 150, 90};
    std::vector<std::uint8_t> y(150 * 90), u(75 * 45), v(75 * 45);
    // Output and input use the same plane layout, so the written planes feed fromYUV420 directly.
    // They are local and outlive the renders below.
    renderYUV420(recipe, area, y.data(), 150, u.data(), 75, v.data(), 75, {3, 0});
    const Image back = Image::fromYUV420(y.data(), 150, u.data(), 75, v.data(), 75, 150, 90, YUVMatrix::bt709,
                                         YUVRange::limited, nullptr);
    const Pixels a = render(recipe, area), b = render(back, area);
    double lumaError = 0;
    for (std::int64_t yy = 0; yy < 90; ++yy)
        for (std::int64_t x = 0; x < 150; ++x) {
            const auto p = a.at(x, yy), q = b.at(x, yy);
            // Only luma is compared, because the mask's edge is still a sharp change of colour and
            // halved chroma resolution blurs it. One step of limited-range luma is 255 / 219 =
            // 1.16 levels, so rounding alone can cost about 0.6.
            const double la = 0.0722 * p[0] + 0.7152 * p[1] + 0.2126 * p[2];
            const double lb = 0.0722 * q[0] + 0.7152 * q[1] + 0.2126 * q[2];
            lumaError = std::max(lumaError, std::fabs(la - lb));
        }
    EXPECT_LE(lumaError, 1.5);
}

// ---- picture files -----------------------------------------------------------------------------------

TEST(PictureFiles, PNGRoundTripKeepsPremultipliedPixels) {
    testing::TempDir dir;
    // Top row first: opaque red and a half transparent colour, then a clear pixel and opaque
    // white.
    std::vector<std::uint8_t> px = {0, 0, 255, 255, 10, 20, 30, 128, 0, 0, 0, 0, 255, 255, 255, 255};
    writePNG(dir / "a.png", px.data(), 2, 2, 8);
    const std::optional<Image> image = Image::fromFile(dir / "a.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->extent(), (Rect{0, 0, 2, 2}));
    const Pixels p = render(*image, {0, 0, 2, 2});
    EXPECT_EQ(p.at(0, 1), (std::array<int, 4>{0, 0, 255, 255}));
    // PNG stores colour without premultiplication, so this pixel is divided by alpha and
    // multiplied again: 10 * 255 / 128 rounds to 20, and 20 * 128 / 255 is back at 10. Rounding on
    // the way is why a level of tolerance is given here but not to the opaque and clear pixels.
    expectNear(p.at(1, 1), {10, 20, 30, 128}, 1, "half transparent");
    EXPECT_EQ(p.at(0, 0), (std::array<int, 4>{0, 0, 0, 0}));
}

TEST(PictureFiles, WritingToAnImpossiblePlaceFailsWithTheFileName) {
    testing::TempDir dir;
    const std::vector<std::uint8_t> px(16, 255);
    const auto bad = dir / "missing-folder" / "x.png";
    try {
        writePNG(bad, px.data(), 2, 2, 8);
        // FAIL records the failure and returns from the test, so a missing exception cannot pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        // The message must carry both the full path and the system's reason, so that a user can
        // tell which file failed and why.
        EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
    }
}

/// Writes an RGB JPEG, with an EXIF orientation tag unless `orientation` is 0.
void writeJPEG(const std::filesystem::path& path, int w, int h, const std::vector<std::uint8_t>& rgb, int orientation) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // ASSERT_TRUE leaves only this helper, not the calling test, and it requires a function that
    // returns void.
    ASSERT_TRUE(f);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(w);
    c.image_height = JDIMENSION(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    if (orientation) {
        ExifData* exif = exif_data_new();
        exif_data_set_byte_order(exif, EXIF_BYTE_ORDER_MOTOROLA);
        ExifEntry* entry = exif_entry_new();
        // The entry must belong to a directory before it is initialised, because libexif takes the
        // byte order from the data that contains it. That order must match the one passed to
        // exif_set_short.
        exif_content_add_entry(exif->ifd[EXIF_IFD_0], entry);
        exif_entry_initialize(entry, EXIF_TAG_ORIENTATION);
        exif_set_short(entry->data, EXIF_BYTE_ORDER_MOTOROLA, ExifShort(orientation));
        // The directory holds its own reference, so this gives up only the local one.
        exif_entry_unref(entry);
        unsigned char* bytes = nullptr;
        unsigned int size = 0;
        exif_data_save_data(exif, &bytes, &size);
        // The saved bytes already start with the Exif identifier and form a complete APP1 payload.
        // Markers are accepted only between jpeg_start_compress and the first scanline.
        jpeg_write_marker(&c, JPEG_APP0 + 1, bytes, size);
        std::free(bytes);
        exif_data_unref(exif);
    }
    for (int y = 0; y < h; ++y) {
        // The library's row type is not const, but compression only reads from it.
        JSAMPROW row = const_cast<std::uint8_t*>(&rgb[std::size_t(y) * w * 3]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing writes the remaining data to the file, so it must come before the compressor is
    // destroyed and the file closed.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

TEST(PictureFiles, JPEGIsTurnedUprightByItsOrientation) {
    // Stored 32 x 16: left half red, right half blue.
    const int w = 32, h = 16;
    std::vector<std::uint8_t> rgb(w * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            rgb[(y * w + x) * 3 + 0] = x < w / 2 ? 255 : 0;
            rgb[(y * w + x) * 3 + 2] = x < w / 2 ? 0 : 255;
        }
    // Sample points sit far from the colour edge at 16, where JPEG compression would smear red and
    // blue together. Orientations 6 and 8 swap width and height, so a 32 x 16 file has to report
    // 16 x 32, and with y up the top half is sampled at y 28.
    struct Case {
        int orientation;
        Rect extent;
        Point redAt, blueAt;  // pixel positions, y up
    } cases[] = {
        {0, {0, 0, 32, 16}, {4, 8}, {28, 8}},
        {1, {0, 0, 32, 16}, {4, 8}, {28, 8}},
        {3, {0, 0, 32, 16}, {28, 8}, {4, 8}},    // upside down: halves swap
        {2, {0, 0, 32, 16}, {28, 8}, {4, 8}},    // mirrored
        {6, {0, 0, 16, 32}, {8, 28}, {8, 4}},    // turn clockwise: the left half goes to the top
        {8, {0, 0, 16, 32}, {8, 4}, {8, 28}},    // turn anticlockwise: the left half goes to the bottom
    };
    testing::TempDir dir;
    for (const Case& c : cases) {
        const auto file = dir / (std::to_string(c.orientation) + ".jpg");
        writeJPEG(file, w, h, rgb, c.orientation);
        const std::optional<Image> image = Image::fromFile(file);
        ASSERT_TRUE(image) << c.orientation;
        EXPECT_EQ(image->extent(), c.extent) << c.orientation;
        const Pixels p = render(*image, {0, 0, std::int64_t(c.extent.width), std::int64_t(c.extent.height)});
        // The tolerance of 6 covers the loss from JPEG coding. Swapped halves would miss by 255.
        expectNear(p.at(std::int64_t(c.redAt.x), std::int64_t(c.redAt.y)), {0, 0, 255, 255}, 6, "red");
        expectNear(p.at(std::int64_t(c.blueAt.x), std::int64_t(c.blueAt.y)), {255, 0, 0, 255}, 6, "blue");
    }
}

TEST(PictureFiles, UnreadableFilesGiveNoImage) {
    testing::TempDir dir;
    {
        std::ofstream(dir / "text.png") << "not a picture at all";
        // The temporary stream closes at the end of the statement, which leaves a file of zero
        // bytes.
        std::ofstream(dir / "empty.jpg");
    }
    const std::vector<std::uint8_t> px(64 * 64 * 4, 200);
    writePNG(dir / "whole.png", px.data(), 64, 64, 256);
    {
        // A PNG cut in the middle of its data.
        std::ifstream in(dir / "whole.png", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        // The first half still begins like a proper PNG, so the loader gets past the signature and
        // must give up on the missing data instead of returning a partly filled picture.
        std::ofstream(dir / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    for (const char* name : {"nothing-here.png", "text.png", "empty.jpg", "cut.png"})
        EXPECT_FALSE(Image::fromFile(dir / name)) << name;
    EXPECT_FALSE(Image::fromFile(dir / ""));  // a folder
}

/// The largest resident size, in kilobytes, of a child process that runs `work` and ends.
long peakKilobytesOfChild(const std::function<void()>& work) {
    const pid_t child = fork();
    if (child == 0) {
        work();
        // Ends at once, without running destructors, exit handlers or stream flushes that belong
        // to the parent's test run.
        std::_Exit(0);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the usage of exactly this child. The check on the status also fails the test
    // if the child was killed by a signal or ended with a code other than 0.
    EXPECT_EQ(wait4(child, &status, 0, &usage), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return usage.ru_maxrss;
}

// PNG numbers go most significant byte first: 64 becomes 00 00 00 40 in hexadecimal.
std::string bigEndian(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// The CRC that PNG chunks carry, computed bit by bit without a table. It starts from all ones and
// is inverted at the end; the text "123456789" gives CBF43926.
std::uint32_t crc32(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    // Reading as unsigned char matters: a negative char, such as the byte FF, would extend its
    // sign and flip the upper 24 bits too.
    for (unsigned char b : bytes) {
        crc ^= b;
        // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial
        // is applied only when a one is shifted out.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

/// A PNG whose header claims `width` x `height` but whose data holds 64 bytes only.
void writePNGHeader(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
    std::string png = "\x89PNG\r\n\x1a\n";
    // The length counts the data alone, while the checksum covers type and data. Both are right
    // here, so a reader can reject the file only for its size or its missing rows.
    const auto chunk = [&](const std::string& type, const std::string& data) {
        png += bigEndian(std::uint32_t(data.size())) + type + data + bigEndian(crc32(type + data));
    };
    chunk("IHDR", bigEndian(width) + bigEndian(height) + std::string{8, 6, 0, 0, 0});  // 8-bit RGBA
    // A zlib stream of one stored block of 64 zero bytes, then its Adler-32.
    chunk("IDAT", std::string{0x78, 0x01, 0x01, 64, 0, char(~64), char(0xFF)} + std::string(64, '\0') +
                      bigEndian((64u << 16) | 1));
    chunk("IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

// A picture's claimed size must not decide how much memory is touched. As four bytes per pixel,
// the claims stand for 3.6 GB, 40 GB, 4.3 GB and 512 MiB, against a limit of 100,000 KB above an
// idle child, so filling even the smallest in full would fail.
TEST(PictureFiles, AHeaderClaimingAHugePictureCostsNoMoreThanTheFileHolds) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer writes the shadow of every allocation, so untouched memory counts";
#endif
    testing::TempDir dir;
    // A JPEG's size lies in its frame header: a real small file given a giant's size.
    std::vector<std::uint8_t> rgb(16 * 16 * 3, 90);
    writeJPEG(dir / "giant.jpg", 16, 16, rgb, 0);
    {
        std::fstream f(dir / "giant.jpg", std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        // FF C0 starts the frame header of a baseline JPEG. After the marker come two bytes of
        // length and one of precision, so height and width start at offset 5, two bytes each; 7530
        // in hexadecimal is 30000.
        const std::size_t frame = bytes.find("\xFF\xC0");
        ASSERT_NE(frame, std::string::npos);
        // The seek is also what allows a file stream to change from reading to writing.
        f.seekp(std::streamoff(frame + 5));
        f.write("\x75\x30\x75\x30", 4);  // 30000 x 30000
    }
    writePNGHeader(dir / "wide.png", 100000, 100000);   // beyond any side
    writePNGHeader(dir / "square.png", 32767, 32767);   // each side fits, the whole does not
    writePNGHeader(dir / "bounded.png", 16384, 8192);   // within the bound: fails at its missing rows
    const long idle = peakKilobytesOfChild([] {});
    for (const char* name : {"giant.jpg", "wide.png", "square.png", "bounded.png"}) {
        const long peak = peakKilobytesOfChild([&] {
            // Exit code 3 reports that an image came back, which the status check in
            // peakKilobytesOfChild turns into a failure.
            if (Image::fromFile(dir / name)) std::_Exit(3);
        });
        EXPECT_LT(peak - idle, 100'000) << name << ": " << peak - idle << " KB for a picture that is not there";
    }
}

}  // namespace
}  // namespace reelwright
