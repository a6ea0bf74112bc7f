#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace reelwright {

/// A point in pixels or points; which one is said where it is used.
struct Point {
    double x = 0;
    double y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

/// A size in pixels or points.
struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

/// An axis-aligned rectangle, origin at its bottom-left corner, y up (image
/// space). Width or height of zero or less is empty; an infinite rectangle has
/// infinite width and height.
struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static Rect infinite() {
        constexpr double big = std::numeric_limits<double>::infinity();
        return {-big, -big, big, big};
    }
    bool isEmpty() const { return !(width > 0) || !(height > 0); }
    bool isInfinite() const { return std::isinf(width) || std::isinf(height); }
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return isInfinite() ? std::numeric_limits<double>::infinity() : x + width; }
    double maxY() const { return isInfinite() ? std::numeric_limits<double>::infinity() : y + height; }

    Rect intersected(const Rect& o) const {
        if (isEmpty() || o.isEmpty()) return {};
        if (isInfinite()) return o;
        if (o.isInfinite()) return *this;
        const double x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
        if (!(x1 > x0) || !(y1 > y0)) return {};
        return {x0, y0, x1 - x0, y1 - y0};
    }
    Rect united(const Rect& o) const {
        if (isEmpty()) return o;
        if (o.isEmpty()) return *this;
        if (isInfinite() || o.isInfinite()) return infinite();
        const double x0 = std::min(x, o.x), y0 = std::min(y, o.y);
        return {x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0};
    }
    bool contains(const Rect& o) const {
        if (o.isEmpty()) return true;
        if (isEmpty()) return false;
        if (isInfinite()) return true;
        if (o.isInfinite()) return false;
        return o.x >= x && o.y >= y && o.maxX() <= maxX() && o.maxY() <= maxY();
    }
    Rect offset(double dx, double dy) const { return isInfinite() ? *this : Rect{x + dx, y + dy, width, height}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

/// A rectangle of whole pixels, origin bottom-left, y up.
struct IntRect {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    std::int64_t maxX() const { return x + width; }
    std::int64_t maxY() const { return y + height; }
    Rect toRect() const { return {double(x), double(y), double(width), double(height)}; }
    friend bool operator==(const IntRect&, const IntRect&) = default;
};

}  // namespace reelwright
