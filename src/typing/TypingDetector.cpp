#include "typing/TypingDetector.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <thread>
#include <memory>
#include <numeric>

#include "media/BoundedQueue.h"
#include "media/RenderError.h"

namespace reelwright::TypingDetector {

namespace {

/// Changed cells that belong together, with their bounding box in cells (inclusive).
struct Region {
    int left = 0, top = 0, right = 0, bottom = 0;
    std::vector<int> cells;  ///< indices into the grid

    int gapTo(const Region& o) const {
        const int dx = std::max({0, o.left - right - 1, left - o.right - 1});
        const int dy = std::max({0, o.top - bottom - 1, top - o.bottom - 1});
        return std::max(dx, dy);
    }
    void absorb(Region&& o) {
        left = std::min(left, o.left), top = std::min(top, o.top);
        right = std::max(right, o.right), bottom = std::max(bottom, o.bottom);
        cells.insert(cells.end(), o.cells.begin(), o.cells.end());
    }
    std::int64_t boxCells() const { return std::int64_t(right - left + 1) * (bottom - top + 1); }
};

/// 8-connected components of the cells marked in `changed`.
std::vector<Region> components(std::vector<std::uint8_t> changed, int columns, int rows) {
    std::vector<Region> found;
    std::vector<int> stack;
    const std::uint8_t* cells = changed.data();
    const std::size_t count = std::size_t(columns) * std::size_t(rows);
    // Changed cells are few: memchr skips the others many at a time.
    std::size_t from = 0;
    for (const void* next; from < count && (next = std::memchr(cells + from, 1, count - from)) != nullptr;) {
        const int start = int(static_cast<const std::uint8_t*>(next) - cells);
        from = std::size_t(start) + 1;
        Region r;
        r.left = r.right = start % columns;
        r.top = r.bottom = start / columns;
        changed[std::size_t(start)] = 0;
        stack.push_back(start);
        while (!stack.empty()) {
            const int i = stack.back();
            stack.pop_back();
            r.cells.push_back(i);
            const int c = i % columns, row = i / columns;
            r.left = std::min(r.left, c), r.right = std::max(r.right, c);
            r.top = std::min(r.top, row), r.bottom = std::max(r.bottom, row);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nc = c + dx, nr = row + dy;
                    if (nc < 0 || nr < 0 || nc >= columns || nr >= rows) continue;
                    const int n = nr * columns + nc;
                    if (changed[std::size_t(n)]) changed[std::size_t(n)] = 0, stack.push_back(n);
                }
        }
        found.push_back(std::move(r));
    }
    return found;
}

/// Joins regions that chain together, each at most `gap` cells from another (single linkage).
std::vector<Region> joined(std::vector<Region> regions, int gap) {
    const std::size_t n = regions.size();
    std::vector<std::size_t> parent(n);
    std::iota(parent.begin(), parent.end(), std::size_t(0));
    const auto root = [&](std::size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    };
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = i + 1; j < n; ++j)
            if (regions[i].gapTo(regions[j]) <= gap) parent[root(j)] = root(i);
    std::vector<Region> out;
    std::vector<std::size_t> slot(n, n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t r = root(i);
        if (slot[r] == n) {
            slot[r] = out.size();
            out.push_back(std::move(regions[i]));
        } else {
            out[slot[r]].absorb(std::move(regions[i]));
        }
    }
    return out;
}

/// Whether the region looked in one of the earlier pictures as it does after the press.
bool shownBefore(const Region& r, const LumaGrid& after, const std::vector<const LumaGrid*>& history, int level) {
    // A tenth of the cells may differ: the encoder redraws a blinking caret's neighbours
    // slightly differently each time.
    const std::size_t allowed = r.cells.size() / 10;
    for (const LumaGrid* h : history) {
        if (h->columns != after.columns || h->rows != after.rows) continue;
        std::size_t differing = 0;
        for (int i : r.cells)
            if (std::abs(int(after.luma[std::size_t(i)]) - int(h->luma[std::size_t(i)])) > level && ++differing > allowed)
                break;
        if (differing <= allowed) return true;
    }
    return false;
}

/// Whether most of the region changed as much in the same length of time just before the
/// press (a video, a spinner, output already scrolling): activity of its own, not the press's.
bool alreadyChanging(const Region& r, const LumaGrid& before, const LumaGrid* earlier, int level) {
    if (!earlier || earlier->columns != before.columns || earlier->rows != before.rows) return false;
    std::size_t changed = 0;
    for (int i : r.cells)
        if (std::abs(int(before.luma[std::size_t(i)]) - int(earlier->luma[std::size_t(i)])) > level) ++changed;
    // Three quarters: typing changes about half of its own region in the time before (the
    // caret arriving with the previous press), never most of it.
    return changed * 4 >= r.cells.size() * 3;
}

}  // namespace

int cellPixels(const Settings& settings, double pixelsPerPoint) {
    const double scale = std::isfinite(pixelsPerPoint) && pixelsPerPoint > 0 ? pixelsPerPoint : 1;
    return std::max(1, int(std::lround(settings.cell * std::clamp(scale, 0.25, 8.0))));
}

std::optional<TypingSpot::Landing> landing(const Moment& moment, const Settings& settings) {
    assert(moment.before && moment.after);
    const LumaGrid& before = *moment.before;
    const LumaGrid& after = *moment.after;
    const LumaGrid* earlier = moment.earlier;
    const std::vector<const LumaGrid*>& history = moment.history;
    if (before.columns != after.columns || before.rows != after.rows || before.cell != after.cell) return std::nullopt;
    // One plain pass over the cells, which the compiler vectorises; the rest sees changed cells only.
    const std::size_t count = before.luma.size();
    std::vector<std::uint8_t> changed(count);
    const std::uint8_t* a = before.luma.data();
    const std::uint8_t* b = after.luma.data();
    const int level = settings.changeLevel;
    for (std::size_t i = 0; i < count; ++i) {
        const int d = int(a[i]) - int(b[i]);
        changed[i] = std::uint8_t((d > level) | (d < -level));
    }
    if (!std::memchr(changed.data(), 1, count)) return std::nullopt;

    std::vector<Region> regions = components(std::move(changed), after.columns, after.rows);
    // Change scattered over so many places is no one press's echo (and joining them, at
    // the square of their number, would cost more than it could tell).
    constexpr std::size_t maxComponents = 512;
    if (regions.size() > maxComponents) return std::nullopt;
    regions = joined(std::move(regions), settings.joinCells);
    std::erase_if(regions, [&](const Region& r) {
        return shownBefore(r, after, history, settings.changeLevel) ||
               alreadyChanging(r, before, earlier, settings.changeLevel);
    });
    if (regions.empty()) return std::nullopt;

    const double cellArea = double(after.cell) * after.cell;
    const double pictureArea = double(after.pictureWidth) * after.pictureHeight;
    const auto large = [&](const Region& r) { return double(r.boxCells()) * cellArea > settings.maxRegionFraction * pictureArea; };
    if (std::any_of(regions.begin(), regions.end(), large)) return std::nullopt;
    regions = joined(std::move(regions), settings.nearCells);
    if (regions.size() > 1 && moment.typing) {
        // The one group near where typing was, if only one is.
        Region at;
        at.left = at.right = std::clamp(int(moment.typing->x) / after.cell, 0, after.columns - 1);
        at.top = at.bottom = std::clamp(int(moment.typing->y) / after.cell, 0, after.rows - 1);
        std::vector<Region> near;
        for (Region& r : regions)
            if (r.gapTo(at) <= settings.nearCells) near.push_back(std::move(r));
        regions = std::move(near);
    }
    if (regions.size() != 1 || large(regions.front())) return std::nullopt;

    const Region& r = regions.front();
    TypingSpot::Landing l;
    const int x0 = r.left * after.cell, y0 = r.top * after.cell;
    const int x1 = std::min(after.pictureWidth, (r.right + 1) * after.cell);
    const int y1 = std::min(after.pictureHeight, (r.bottom + 1) * after.cell);
    l.region = {x0, y0, x1 - x0, y1 - y0};
    l.x = x1;
    l.y = (y0 + y1) / 2.0;
    return l;
}

namespace {

/// The stretch of movie time one press needs: from the picture shown at `from` to the first
/// picture after `until` (seconds from the first picture).
struct Span {
    double from = 0;
    double until = 0;
};

/// Decodes the pictures a list of spans needs, in order, on a thread of its own: decoding
/// keeps one core busy however many it is given, so the caller grids and judges one press
/// on the other while the next pictures decode. Seeks to the keyframe before a span when
/// that skips pictures, else walks on; of the pictures before a span's `from` only the last
/// is handed on. Times increase from picture to picture.
class Pictures {
public:
    /// Opens the movie (throwing `MediaError` here, on the caller's thread) and starts decoding.
    /// `spans` in time order.
    Pictures(const std::filesystem::path& movie, std::vector<Span> spans, std::stop_token stop)
        : movie_(movie), spans_(std::move(spans)), stop_(stop),
          reader_(std::make_unique<MovieReader>(movie, MovieReader::Threads::slices)) {
        // The presses' times count from the first picture, as the player's do, whatever
        // time the file gives it.
        first_ = reader_->next();
        if (first_) base_ = first_->time;
        for (double k : reader_->keyframeTimes()) keyframes_.push_back(k - base_);
        thread_ = std::jthread([this](std::stop_token own) { run(own); });
    }
    ~Pictures() { queue_.abandon(); }  // the decoding thread stops at its next hand-over
    Pictures(const Pictures&) = delete;
    Pictures& operator=(const Pictures&) = delete;

    /// The next picture, or nothing at the end; rethrows what stopped the decoding.
    std::optional<VideoFrame> next() {
        std::optional<VideoFrame> f = queue_.pop();
        if (!f && failure_) std::rethrow_exception(failure_);
        return f;
    }

private:
    void run(std::stop_token own) {
        try {
            decode(own);
        } catch (...) {
            failure_ = std::current_exception();  // published by close()
        }
        queue_.close();
    }

    void decode(std::stop_token own) {
        double decoded = -INFINITY;  // the time of the last picture decoded
        bool ended = !first_;
        for (const Span& span : spans_) {
            if (ended) return;
            // A keyframe past what was decoded, and at or before the picture shown at `from`,
            // saves decoding everything up to it.
            const auto k = std::upper_bound(keyframes_.begin(), keyframes_.end(), span.from);
            if (k != keyframes_.begin() && *std::prev(k) > decoded) {
                first_.reset();
                if (!reader_->seek(*std::prev(k) + base_)) {
                    // The position is unknown after a failed seek: start over, walking only.
                    reader_ = std::make_unique<MovieReader>(movie_, MovieReader::Threads::slices);
                    keyframes_.clear();
                }
            }
            std::optional<VideoFrame> pending;  // the last picture before `from`
            while (decoded <= span.until) {
                if (own.stop_requested() || stop_.stop_requested()) return;
                std::optional<VideoFrame> f = first_ ? std::move(first_) : reader_->next();
                first_.reset();
                if (!f) {
                    ended = true;
                    break;
                }
                f->time -= base_;
                decoded = f->time;
                if (f->time <= span.from) {
                    pending = std::move(f);
                    continue;
                }
                if (pending && !queue_.push(std::move(*pending))) return;
                pending.reset();
                if (!queue_.push(std::move(*f))) return;
            }
            if (pending && !queue_.push(std::move(*pending))) return;
        }
    }

    std::filesystem::path movie_;
    std::vector<Span> spans_;
    std::stop_token stop_;
    std::unique_ptr<MovieReader> reader_;
    std::vector<double> keyframes_;  ///< seconds from the first picture
    std::optional<VideoFrame> first_;  ///< the first picture, read for its time and not yet handed on
    double base_ = 0;                  ///< the first picture's time in the file, seconds
    /// A few pictures in hand: enough to even out decoding and judging, few enough to hold.
    BoundedQueue<VideoFrame> queue_{8};
    std::exception_ptr failure_;
    std::jthread thread_;  ///< last: it stops and joins before the members it uses go
};

/// The grids of the pictures around the current press, in time order.
class Grids {
public:
    Grids(Pictures& pictures, int cell, std::stop_token stop) : pictures_(pictures), cell_(cell), stop_(stop) {}

    /// Takes in the pictures up to the first after `span.until`, keeping of those shown
    /// before `span.from` only the last.
    void cover(const Span& span) {
        std::optional<VideoFrame> pending;
        while (!ended_ && (grids_.empty() || grids_.back().time <= span.until)) {
            if (stop_.stop_requested()) throw OperationCancelled();
            std::optional<VideoFrame> f = pictures_.next();
            if (!f) {
                ended_ = true;
                break;
            }
            if (f->time <= span.from) {
                pending = std::move(f);  // gridded only if no later one comes before `from`
                continue;
            }
            if (pending) grids_.push_back(LumaGrid::of(*pending, cell_)), pending.reset();
            grids_.push_back(LumaGrid::of(*f, cell_));
        }
        if (pending) grids_.push_back(LumaGrid::of(*pending, cell_));
        while (grids_.size() > 1 && grids_[1].time <= span.from) grids_.pop_front();
    }

    /// The grid of the picture shown at `time`, or null before the first.
    const LumaGrid* shownAt(double time) const {
        const LumaGrid* shown = nullptr;
        for (const LumaGrid& g : grids_) {
            if (g.time > time) break;
            shown = &g;
        }
        return shown;
    }

    /// The grids of the pictures shown since the last `cover`'s `from`, up to `before`.
    std::vector<const LumaGrid*> earlierThan(const LumaGrid* before) const {
        std::vector<const LumaGrid*> out;
        for (const LumaGrid& g : grids_) {
            if (&g == before) break;
            out.push_back(&g);
        }
        return out;
    }

private:
    Pictures& pictures_;
    int cell_;
    std::stop_token stop_;
    std::deque<LumaGrid> grids_;
    bool ended_ = false;
};

}  // namespace

std::vector<TypingSpot> detect(const std::filesystem::path& movie, const std::vector<KeyEvent>& keys,
                               double pixelsPerPoint, const Settings& settings, const Progress& progress,
                               std::stop_token stop) {
    std::vector<TypingSpot> spots(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) spots[i].t = keys[i].t, spots[i].kind = keys[i].kind;
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (std::isfinite(keys[i].t)) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return keys[a].t < keys[b].t; });
    if (order.empty()) return spots;

    // Each press looks `window` after itself, held back to the next press.
    std::vector<double> windows(order.size(), settings.window);
    std::vector<Span> spans;
    for (std::size_t n = 0; n < order.size(); ++n) {
        const double t = keys[order[n]].t;
        if (n + 1 < order.size()) windows[n] = std::clamp(keys[order[n + 1]].t - t, settings.minimumWindow, settings.window);
        spans.push_back({t - settings.history, t + windows[n]});
    }

    Pictures pictures(movie, spans, stop);
    Grids grids(pictures, cellPixels(settings, pixelsPerPoint), stop);
    const TypingSpot* last = nullptr;  // the last press that landed
    for (std::size_t n = 0; n < order.size(); ++n) {
        const double t = keys[order[n]].t, window = windows[n];
        grids.cover(spans[n]);
        Moment moment;
        moment.before = grids.shownAt(t);
        moment.after = grids.shownAt(t + window);
        if (moment.before && moment.after && moment.before != moment.after) {
            moment.earlier = grids.shownAt(t - window);
            if (moment.earlier == moment.before) moment.earlier = nullptr;
            moment.history = grids.earlierThan(moment.before);
            if (last && t - last->t <= settings.follow) moment.typing = last->landing;
            TypingSpot& spot = spots[order[n]];
            spot.landing = landing(moment, settings);
            if (spot.landing) last = &spot;
        }
        if (progress) progress(double(n + 1) / double(order.size()));
    }
    return spots;
}

}  // namespace reelwright::TypingDetector
