/*
 * Receives a screen cast through PipeWire and hands pointer reports and pictures to the caller's
 * callbacks. The constructor starts a loop thread, connects to the given node and offers raw
 * four-byte formats. Once a format is agreed, the loop thread asks for the buffers and metadata it
 * wants, then drains the waiting buffers whenever some arrive. A buffer gives up its cursor first,
 * and only the newest with a picture becomes a frame, carrying the damage of those passed over.
 * Apart from the two atomic sizes, other threads touch the shared state under the loop's lock.
 */
#include "wayland/PipeWireStream.h"

#include <linux/dma-buf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <stdexcept>

#include <pipewire/pipewire.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include "capture/HostClock.h"

namespace reelwright {

namespace {

// Bytes of cursor metadata for a picture of this size: two headers, then rows of four bytes per
// pixel without padding. A 24 x 24 picture takes 2,304 bytes beyond the headers, one of 1024 x
// 1024 takes 4,194,304.
constexpr std::size_t cursorMetaSize(int width, int height) {
    return sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + std::size_t(width) * height * 4;
}

/// GNOME's compositor sends no cursor positions at all unless the consumer allows a large
/// bitmap; 1024x1024 covers any pointer picture a desktop draws.
constexpr int largestCursor = 1024;
/// Damage rectangles asked for per buffer: mutter sends up to 16 before sending the whole frame.
constexpr int damageRegions = 16;

// The other two formats the constructor offers, BGRx and BGRA, give false.
bool isRgbOrder(std::uint32_t format) {
    return format == SPA_VIDEO_FORMAT_RGBx || format == SPA_VIDEO_FORMAT_RGBA;
}

/// Converts one pointer-picture row to B,G,R,A; false for formats we do not know.
/// Compositors hand over premultiplied pictures, so only the byte order changes.
bool convertCursorRow(std::uint32_t format, const std::uint8_t* in, std::uint8_t* out, int width) {
    for (int i = 0; i < width; ++i, in += 4, out += 4) {
        switch (format) {
        case SPA_VIDEO_FORMAT_BGRA: out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = in[3]; break;
        // The fourth byte of an x format carries no alpha, so it is replaced by 255, fully opaque,
        // instead of being copied.
        case SPA_VIDEO_FORMAT_BGRx: out[0] = in[0], out[1] = in[1], out[2] = in[2], out[3] = 255; break;
        case SPA_VIDEO_FORMAT_RGBA: out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = in[3]; break;
        case SPA_VIDEO_FORMAT_RGBx: out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255; break;
        // The alpha byte comes first here: the bytes 255, 10, 20, 30 (A, R, G, B) become 30, 20,
        // 10, 255.
        case SPA_VIDEO_FORMAT_ARGB: out[0] = in[3], out[1] = in[2], out[2] = in[1], out[3] = in[0]; break;
        case SPA_VIDEO_FORMAT_ABGR: out[0] = in[1], out[1] = in[2], out[2] = in[3], out[3] = in[0]; break;
        default: return false;
        }
    }
    return true;
}

}  // namespace

// What the event handlers work on. PipeWire holds its address as their `data` argument, so it must
// stay in place and outlive the loop thread, which `teardown` stops before the state is freed.
struct PipeWireStream::State {
    Callbacks callbacks;
    std::uint32_t node = 0;

    pw_thread_loop* loop = nullptr;
    pw_context* context = nullptr;
    pw_core* core = nullptr;
    spa_hook coreListener{};
    pw_registry* registry = nullptr;
    spa_hook registryListener{};
    pw_stream* stream = nullptr;
    spa_hook streamListener{};

    // Written by the loop thread when a format is agreed and read by `width()` and `height()` from
    // other threads; 0 until then.
    std::atomic<int> width{0};
    std::atomic<int> height{0};
    // Loop thread only from here on.
    bool rgbOrder = false;
    bool closing = false;  // set under the loop lock by the destructor
    bool ended = false;
    // The last cursor reported, without its bitmap; `readCursor` compares the next one with it.
    Cursor lastCursor;
    // Kept between frames to reuse its memory. A dmabuf frame's pixels point into it, so they last
    // only until the next copy.
    std::vector<std::uint8_t> dmabufCopy;
    std::vector<PixelBox> damage;  ///< since the last frame delivered
    bool damageKnown = true;       ///< false once a buffer came without damage metadata

    // One lost connection can show up as a core error, a removed node and a state change in turn;
    // only the first reason is passed on, and none once teardown has begun.
    void end(const std::string& why) {
        if (closing || ended) return;
        ended = true;
        if (callbacks.ended) callbacks.ended(why);
    }

    // --- PipeWire events (loop thread) ---------------------------------------------

    static void onCoreError(void* data, std::uint32_t id, int, int res, const char* message) {
        auto* self = static_cast<State*>(data);
        // Errors of other objects (e.g. a refused parameter) come with the stream's state.
        if (id == PW_ID_CORE)
            self->end(std::string("the connection to PipeWire failed: ") +
                      (message ? message : spa_strerror(res)));
    }

    static void onGlobalRemoved(void* data, std::uint32_t id) {
        auto* self = static_cast<State*>(data);
        // The stream itself may linger paused once its source is gone; the node's removal is
        // the sure sign (compositor ended, session closed).
        if (id == self->node) self->end("the screen-cast stream was removed");
    }

    static void onStateChanged(void* data, pw_stream_state, pw_stream_state state, const char* error) {
        auto* self = static_cast<State*>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->end(std::string("the screen-cast stream failed: ") + (error ? error : "unknown error"));
        else if (state == PW_STREAM_STATE_UNCONNECTED)
            self->end("the screen-cast stream was disconnected");
    }

    static void onParamChanged(void* data, std::uint32_t id, const spa_pod* param) {
        auto* self = static_cast<State*>(data);
        // A null param means the format was withdrawn; the last known size then stays as it was.
        if (!param || id != SPA_PARAM_Format) return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        self->rgbOrder = isRgbOrder(info.format);
        self->width = int(info.size.width);
        self->height = int(info.size.height);

        std::uint8_t buffer[1024];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[4];
        // The accepted data types form a bit mask, one bit per type, hence the shifts. These are
        // the three types `deliver` can read, so a type added here needs a branch there too.
        params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers,
            SPA_PARAM_BUFFERS_dataType,
            SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_DmaBuf))));
        // The header carries the corrupted flag that `hasPicture` looks at.
        params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
            SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
        // The largest size is the preferred value and room for a 1 x 1 picture the least, so a
        // compositor may settle on anything between. `readBitmap` therefore checks against the
        // size the metadata really has.
        params[2] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(int(cursorMetaSize(largestCursor, largestCursor)),
                                     int(cursorMetaSize(1, 1)),
                                     int(cursorMetaSize(largestCursor, largestCursor)))));
        // Asks for room for 16 rectangles but accepts as little as one.
        params[3] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta,
            SPA_PARAM_META_type, SPA_POD_Id(SPA_META_VideoDamage),
            SPA_PARAM_META_size,
            SPA_POD_CHOICE_RANGE_Int(int(sizeof(spa_meta_region) * damageRegions), int(sizeof(spa_meta_region)),
                                     int(sizeof(spa_meta_region) * damageRegions))));
        pw_stream_update_params(self->stream, params, 4);
    }

    static void onProcess(void* data) {
        auto* self = static_cast<State*>(data);
        if (self->closing) return;
        // Several buffers may wait when the consumer fell behind: every one's cursor counts,
        // but only the newest picture is worth showing.
        pw_buffer* picture = nullptr;
        // Queueing a buffer gives it back to PipeWire, so each one dequeued has to be queued
        // exactly once, or the stream runs out of buffers. Say A (picture), B (cursor only) and C
        // (picture) are waiting: all three cursors are read, B goes back at once, A goes back when
        // C turns up, and C is delivered with the damage of A and C together.
        while (pw_buffer* b = pw_stream_dequeue_buffer(self->stream)) {
            self->readCursor(b->buffer);
            if (!hasPicture(b->buffer)) {
                // A buffer without a picture damages nothing.
                pw_stream_queue_buffer(self->stream, b);
                continue;
            }
            self->readDamage(b->buffer);
            if (picture) pw_stream_queue_buffer(self->stream, picture);
            picture = b;
        }
        if (!picture) return;
        self->deliver(picture->buffer);
        // Queued only after the callback, because the frame's pixels may point straight into this
        // buffer, and its damage into the list cleared below. The callback must copy whatever it
        // wants to keep.
        pw_stream_queue_buffer(self->stream, picture);
        self->damage.clear();
        self->damageKnown = true;
    }

    /// Adds the buffer's video damage to what changed since the last delivered frame.
    void readDamage(spa_buffer* buffer) {
        const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_VideoDamage);
        if (!meta) {
            // One buffer without the metadata makes the damage unknown for the whole stretch up to
            // the next delivery, since a list missing its part would pass for complete.
            damageKnown = false;
            return;
        }
        spa_meta_region* region;
        spa_meta_for_each(region, meta) {
            // The list ends at the first empty region.
            if (!spa_meta_region_is_valid(region)) break;
            damage.push_back({region->region.position.x, region->region.position.y, int(region->region.size.width),
                              int(region->region.size.height)});
        }
    }

    // A buffer holds a picture when its first data block has bytes and neither the chunk nor the
    // header metadata marks it corrupted. The header is optional: without one the chunk alone
    // decides.
    static bool hasPicture(const spa_buffer* buffer) {
        if (buffer->n_datas < 1) return false;
        const spa_chunk* chunk = buffer->datas[0].chunk;
        if (!chunk || chunk->size == 0 || (chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return false;
        const auto* header = static_cast<const spa_meta_header*>(
            spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
        return !(header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED));
    }

    void deliver(const spa_buffer* buffer) {
        const int w = width, h = height;
        if (w <= 0 || h <= 0 || !callbacks.frame) return;
        const spa_data& d = buffer->datas[0];
        // A stride that isn't positive is taken to mean rows packed without padding.
        const std::ptrdiff_t stride = d.chunk->stride > 0 ? d.chunk->stride : std::ptrdiff_t(w) * 4;
        // The offset is wrapped into the block, and the maximum with 1 avoids a division by zero
        // when the block's size is 0.
        const std::size_t offset = d.chunk->offset % std::max<std::uint32_t>(d.maxsize, 1);
        // The last row counts only its pixels, as its padding may be absent. For 1920 x 1080 with
        // a stride of 7,744 and no offset that is 7,744 * 1,079 + 7,680 = 8,363,456 bytes; a
        // smaller block drops the frame.
        const std::size_t needed = offset + std::size_t(stride) * (h - 1) + std::size_t(w) * 4;
        if (needed > d.maxsize) return;

        Frame frame;
        frame.stride = stride;
        frame.width = w;
        frame.height = h;
        frame.rgbOrder = rgbOrder;
        frame.time = HostClock::now();
        if (damageKnown) frame.damage = &damage;
        if ((d.type == SPA_DATA_MemFd || d.type == SPA_DATA_MemPtr) && d.data) {
            frame.pixels = static_cast<const std::uint8_t*>(d.data) + offset;
        } else if (d.type == SPA_DATA_DmaBuf && d.fd >= 0) {
            if (!copyDmabuf(d, offset, needed)) return;
            frame.pixels = dmabufCopy.data();
        } else {
            return;
        }
        callbacks.frame(frame);
    }

    /// A dmabuf (only offered where a compositor insists) is read through a mapping of its
    /// own and copied, since it may be device memory that is slow to read twice.
    bool copyDmabuf(const spa_data& d, std::size_t offset, std::size_t needed) {
        // The mapping starts at the beginning of the file, because mmap takes only page-aligned
        // offsets and `mapoffset` need not be one. It is added to the length here and to the
        // pointer below instead: 4,096 + 8,294,400 bytes map 8,298,496.
        const std::size_t length = d.mapoffset + needed;
        void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, int(d.fd), 0);
        if (map == MAP_FAILED) return false;
        dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
        ioctl(int(d.fd), DMA_BUF_IOCTL_SYNC, &sync);
        const auto* start = static_cast<const std::uint8_t*>(map) + d.mapoffset + offset;
        // `needed` includes the offset, so it is subtracted again: the copy begins at the first
        // pixel, and `deliver` uses it without adding the offset.
        dmabufCopy.assign(start, start + (needed - offset));
        sync.flags = DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ;
        ioctl(int(d.fd), DMA_BUF_IOCTL_SYNC, &sync);
        munmap(map, length);
        return true;
    }

    void readCursor(spa_buffer* buffer) {
        const spa_meta* meta = spa_buffer_find_meta(buffer, SPA_META_Cursor);
        if (!meta || meta->size < sizeof(spa_meta_cursor)) return;
        const auto* c = static_cast<const spa_meta_cursor*>(meta->data);
        Cursor cursor;
        // Valid means that the metadata has a nonzero id; an id of 0 is reported as a hidden
        // pointer.
        cursor.visible = spa_meta_cursor_is_valid(c);
        if (cursor.visible) {
            cursor.x = c->position.x;
            cursor.y = c->position.y;
            cursor.hotX = c->hotspot.x;
            cursor.hotY = c->hotspot.y;
            readBitmap(*meta, *c, cursor);
        } else {
            // A hidden pointer's metadata isn't read any further, so its report carries the last
            // known hotspot.
            cursor.hotX = lastCursor.hotX;
            cursor.hotY = lastCursor.hotY;
        }
        const bool moved = cursor.visible != lastCursor.visible || cursor.x != lastCursor.x ||
                           cursor.y != lastCursor.y || cursor.hotX != lastCursor.hotX ||
                           cursor.hotY != lastCursor.hotY;
        // A buffer that only repeats the last report is dropped, but a bitmap is passed on even
        // when nothing moved, since the pointer can change shape in place.
        if (!moved && cursor.bitmap.empty()) return;
        cursor.time = HostClock::now();
        if (callbacks.cursor) callbacks.cursor(cursor);
        // Cleared only after the callback has seen it; the comparison with the next cursor needs
        // no bitmap.
        cursor.bitmap.clear();
        lastCursor = std::move(cursor);
    }

    // PipeWire keeps a pointer to the table, not a copy, so it has to outlive every listener. One
    // static table serves all streams, as the `data` argument tells them apart.
    static const pw_core_events* coreEvents() {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &onCoreError;
            return e;
        }();
        return &events;
    }

    static const pw_registry_events* registryEvents() {
        static const pw_registry_events events = [] {
            pw_registry_events e{};
            e.version = PW_VERSION_REGISTRY_EVENTS;
            // Only removals are watched: the node's id is known from the constructor, so nothing
            // has to be looked up as objects are announced.
            e.global_remove = &onGlobalRemoved;
            return e;
        }();
        return &events;
    }

    static const pw_stream_events* streamEvents() {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &onStateChanged;
            e.param_changed = &onParamChanged;
            e.process = &onProcess;
            return e;
        }();
        return &events;
    }

    /// Ends the stream and the loop; no callback runs once it returns. Taking the loop's
    /// lock waits for a running callback to finish.
    void teardown() {
        pw_thread_loop_lock(loop);
        // Taking down the stream changes its state; with this flag set, `end` and `onProcess` do
        // nothing, so the owner's own shutdown isn't reported as a cast that ended.
        closing = true;
        // The stream, registry and core may each be missing when the constructor failed partway.
        // What depends on another goes first: stream and registry before the core, the core before
        // the context.
        if (stream) {
            spa_hook_remove(&streamListener);
            pw_stream_disconnect(stream);
            pw_stream_destroy(stream);
        }
        if (registry) {
            spa_hook_remove(&registryListener);
            pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        }
        if (core) {
            spa_hook_remove(&coreListener);
            pw_core_disconnect(core);
        }
        // Stopping waits for the loop thread, which may need the lock to finish, so the lock is
        // released first. For the same reason the object must not be destroyed from inside one of
        // its callbacks: the thread would wait for itself.
        pw_thread_loop_unlock(loop);
        pw_thread_loop_stop(loop);
        pw_context_destroy(context);
        pw_thread_loop_destroy(loop);
    }

    static void readBitmap(const spa_meta& meta, const spa_meta_cursor& c, Cursor& cursor) {
        // An offset inside the cursor header, 0 in particular, means that no picture came with
        // this position. The bitmap then stays empty, and the report is about position alone.
        if (c.bitmap_offset < sizeof(spa_meta_cursor) ||
            c.bitmap_offset + sizeof(spa_meta_bitmap) > meta.size)
            return;
        const auto* bitmap = SPA_PTROFF(&c, c.bitmap_offset, const spa_meta_bitmap);
        const int w = int(bitmap->size.width), h = int(bitmap->size.height);
        if (w <= 0 || h <= 0 || bitmap->offset < sizeof(spa_meta_bitmap)) return;
        const std::size_t stride = bitmap->stride > 0 ? std::size_t(bitmap->stride) : std::size_t(w) * 4;
        // The offsets nest: `bitmap_offset` counts from the cursor header, `bitmap->offset` from
        // the bitmap header. A 24 x 24 picture with a stride of 128 ends 128 * 23 + 96 = 3,040
        // bytes after both.
        const std::size_t end = c.bitmap_offset + bitmap->offset + stride * (h - 1) + std::size_t(w) * 4;
        if (stride < std::size_t(w) * 4 || end > meta.size) return;
        const auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t);
        // Converted into a vector of its own and moved over at the end, so an unknown format
        // leaves the cursor without a bitmap instead of with half of one. Its rows are packed,
        // whatever the source's stride.
        std::vector<std::uint8_t> out(std::size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            if (!convertCursorRow(bitmap->format, pixels + y * stride, out.data() + std::size_t(y) * w * 4, w))
                return;
        cursor.bitmap = std::move(out);
        cursor.bitmapWidth = w;
        cursor.bitmapHeight = h;
    }
};

// Returns once the connection has been asked for; the format, the frames and later failures arrive
// on the loop thread, possibly before the constructor has returned. A descriptor of 0 or more is
// taken over, and a negative one means connecting to the default PipeWire server. Throws
// `std::runtime_error` when a step fails.
PipeWireStream::PipeWireStream(int fd, std::uint32_t node, Callbacks callbacks)
    : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.callbacks = std::move(callbacks);
    s.node = node;
    pw_init(nullptr, nullptr);
    s.loop = pw_thread_loop_new("rw-screencast", nullptr);
    if (!s.loop) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("Cannot create the PipeWire loop");
    }
    s.context = pw_context_new(pw_thread_loop_get_loop(s.loop), nullptr, 0);
    // Up to here PipeWire hasn't been given the descriptor, so a failure has to close it. There is
    // no running thread either, so the parts are destroyed directly instead of through `teardown`.
    if (!s.context || pw_thread_loop_start(s.loop) < 0) {
        if (fd >= 0) close(fd);
        if (s.context) pw_context_destroy(s.context);
        pw_thread_loop_destroy(s.loop);
        throw std::runtime_error("Cannot start the PipeWire loop");
    }

    // The loop thread is running by now. Holding its lock keeps events from arriving while the
    // core, the stream and their listeners are only partly set up.
    pw_thread_loop_lock(s.loop);
    std::string failure;
    s.core = fd >= 0 ? pw_context_connect_fd(s.context, fd, nullptr, 0)
                     : pw_context_connect(s.context, nullptr, 0);
    if (!s.core) {
        failure = std::string("Cannot connect to PipeWire: ") + std::strerror(errno);
    } else {
        pw_core_add_listener(s.core, &s.coreListener, State::coreEvents(), &s);
        s.registry = pw_core_get_registry(s.core, PW_VERSION_REGISTRY, 0);
        // The registry is optional: without it frames still flow, but the node's removal can't be
        // noticed.
        if (s.registry) pw_registry_add_listener(s.registry, &s.registryListener, State::registryEvents(), &s);
        s.stream = pw_stream_new(s.core, "Reelwright screen capture",
                                 pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY,
                                                   "Capture", PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!s.stream) {
            failure = "Cannot create a PipeWire stream";
        } else {
            pw_stream_add_listener(s.stream, &s.streamListener, State::streamEvents(), &s);
            std::uint8_t buffer[1024];
            spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
            const spa_rectangle defaultSize = SPA_RECTANGLE(1920, 1080);
            const spa_rectangle minSize = SPA_RECTANGLE(1, 1);
            const spa_rectangle maxSize = SPA_RECTANGLE(16384, 16384);
            // A rate of 0/1 stands for a variable one, with frames sent as the screen changes; the
            // range lets the compositor name a fixed rate as well.
            const spa_fraction defaultRate = SPA_FRACTION(0, 1);
            const spa_fraction minRate = SPA_FRACTION(0, 1);
            const spa_fraction maxRate = SPA_FRACTION(1000, 1);
            // BGRx appears twice because the first entry of an enum choice is the preferred value
            // and the alternatives follow: one plus four makes the 5. The pod lives in `buffer`,
            // which has to last until the connect call returns.
            const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat,
                SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
                SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
                SPA_FORMAT_VIDEO_format,
                SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx,
                                       SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBx,
                                       SPA_VIDEO_FORMAT_RGBA),
                SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &minSize, &maxSize),
                SPA_FORMAT_VIDEO_framerate,
                SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &minRate, &maxRate)));
            // MAP_BUFFERS provides the data pointer that `deliver` needs for shared memory. As
            // real-time processing isn't requested, `onProcess` runs on the loop thread like the
            // other events, which is why the plain fields of the state need no lock there.
            const int r = pw_stream_connect(
                s.stream, PW_DIRECTION_INPUT, node,
                static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS),
                &format, 1);
            if (r < 0) failure = std::string("Cannot connect the PipeWire stream: ") + spa_strerror(r);
        }
    }
    pw_thread_loop_unlock(s.loop);
    // A constructor that throws never gets its destructor run, so the teardown happens here. It
    // comes after the unlock because `teardown` takes the lock itself and then waits for the
    // thread.
    if (!failure.empty()) {
        s.teardown();
        state_.reset();
        throw std::runtime_error(failure);
    }
}

PipeWireStream::~PipeWireStream() {
    if (state_) state_->teardown();
}

int PipeWireStream::width() const { return state_->width; }
int PipeWireStream::height() const { return state_->height; }

}  // namespace reelwright
