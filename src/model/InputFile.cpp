/*
 * Opens files by name, checks what was really opened, and keeps reads within the size measured
 * then. `open` makes all the checks; `read` and `requireRegular` go through it, and `Buffer`
 * streams from a descriptor with a byte count given by its caller. Failures in opening and in
 * `read` throw `Refused`, whereas `Buffer` ends its stream and keeps the error number.
 */
#include "model/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace reelwright::InputFile {

namespace fs = std::filesystem;

namespace {

const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "not a plain file";
}

std::string quoted(const fs::path& file) { return "\"" + file.string() + "\""; }

// Whole units of 1048576 bytes, rounded down: 3670016 bytes, or 3.5 units, reads "3 MB".
std::string megabytes(std::uint64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

}  // namespace

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    // Without this test, self-assignment would close the descriptor and keep its dead number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

Descriptor::~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
}

Descriptor open(const fs::path& file, std::uint64_t maxBytes, std::uint64_t& size, Links links) {
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer that never comes.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    if (links == Links::refuse) flags |= O_NOFOLLOW;
    // Owned from here on, so every throw below closes it.
    Descriptor fd(::open(file.c_str(), flags));
    if (fd.get() < 0) {
        // Saved at once, since the later calls may overwrite errno.
        const int error = errno;
        if (error == ELOOP && links == Links::refuse)
            throw Refused(quoted(file) + " is a symbolic link, not a regular file");
        // A socket can't be opened at all: say what it is rather than the system's riddle.
        if (struct stat info{}; ::stat(file.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
            throw Refused(quoted(file) + " is " + kindOf(info.st_mode) + ", not a regular file");
        throw Refused("Could not read " + quoted(file) + ": " + std::strerror(error));
    }
    // Asks about the open descriptor, not the name, so the answer holds for the very file that
    // will be read even if the name is replaced meanwhile.
    struct stat info{};
    if (::fstat(fd.get(), &info) != 0) throw Refused("Could not read " + quoted(file) + ": " + std::strerror(errno));
    if (!S_ISREG(info.st_mode)) throw Refused(quoted(file) + " is " + kindOf(info.st_mode) + ", not a regular file");
    size = std::uint64_t(info.st_size);
    if (size > maxBytes)
        throw Refused(quoted(file) + " is larger than a recording's file can be (" + megabytes(size) + ", at most " +
                      megabytes(maxBytes) + ")");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd;
}

std::string read(const fs::path& file, std::uint64_t maxBytes, Links links) {
    std::uint64_t size = 0;
    const Descriptor fd = open(file, maxBytes, size, links);
    // `open` has already held `size` to `maxBytes`, which bounds this allocation too.
    std::string bytes(std::size_t(size), '\0');
    std::size_t done = 0;
    // Never more than the size seen at opening: a file that grows meanwhile is read as it was.
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw Refused("Could not read " + quoted(file) + ": " + std::strerror(errno));
        // The file became shorter since it was opened; the resize below trims the unread tail.
        if (n == 0) break;
        done += std::size_t(n);
    }
    bytes.resize(done);
    return bytes;
}

Buffer::Buffer(const Descriptor& fd, std::uint64_t bytes) : fd_(fd.get()), left_(bytes), piece_(1 << 16) {}

Buffer::int_type Buffer::underflow() {
    // Characters still waiting are returned without a read, as a stream buffer must not skip them.
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (left_ > 0) {
        // With 100000 bytes left and full reads, this takes 65536 and then 34464.
        const ssize_t n = ::read(fd_, piece_.data(), std::size_t(std::min<std::uint64_t>(left_, piece_.size())));
        if (n < 0 && errno == EINTR) continue;
        // The reader just sees the stream end, so `error()` must be checked to tell a failure from
        // a real end.
        if (n < 0) error_ = errno;
        if (n <= 0) break;  // a file cut short meanwhile ends here too
        left_ -= std::uint64_t(n);
        setg(piece_.data(), piece_.data(), piece_.data() + n);
        return traits_type::to_int_type(*gptr());
    }
    // Makes the end final: later calls return it without reading again, even if the file has
    // grown.
    left_ = 0;
    return traits_type::eof();
}

void requireRegular(const fs::path& file, std::uint64_t maxBytes, Links links) {
    std::uint64_t size = 0;
    // The returned descriptor closes at the end of this statement; only the checks matter here.
    open(file, maxBytes, size, links);
}

}  // namespace reelwright::InputFile
