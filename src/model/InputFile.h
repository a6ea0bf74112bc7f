#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

/// Opening the files a recording is read from ("events.json", the crash journal, the movie,
/// the pointer's pictures). A recording folder comes from outside, so any of its names may be
/// a FIFO, a device, a socket, a directory or a link to one: only regular files are read, the
/// check never blocks (a FIFO is opened without waiting for a writer), and every read is
/// bounded by the file's size and a stated maximum. Stateless; any thread.
namespace reelwright::InputFile {

/// Whether the last component of a path may be a symbolic link. Names a list inside the
/// folder points to (the pointer's pictures) must not lead out of it.
enum class Links { follow, refuse };

/// A file that can't be read as asked. `what()` is the user's sentence, naming the file.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// An open descriptor of a regular file, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    ~Descriptor();
    int get() const { return fd_; }

private:
    int fd_;
};

/// A stream buffer over an open file that yields at most `bytes` (the size measured at
/// opening) from where the descriptor stands: a file that grows while it is read is read as
/// it was, so neither the time nor the memory of a streaming parse follows a writer. Reads
/// 64 KiB at a time. The descriptor is borrowed and must outlive the buffer.
class Buffer : public std::streambuf {
public:
    Buffer(const Descriptor& fd, std::uint64_t bytes);
    /// The system's error number when a read failed (the stream then ended early), else 0.
    int error() const { return error_; }

protected:
    int_type underflow() override;

private:
    int fd_;
    std::uint64_t left_;
    int error_ = 0;
    std::vector<char> piece_;
};

/// Opens `file` for reading when it is a regular file of at most `maxBytes`; sets `size` to
/// its length. Throws `Refused` ("Could not read …: <reason>", "… is a FIFO, not a regular
/// file", "… is larger than … MB") otherwise.
Descriptor open(const std::filesystem::path& file, std::uint64_t maxBytes, std::uint64_t& size,
                Links links = Links::follow);

/// The whole of the regular file `file` (at most `maxBytes`), read in one bounded pass.
std::string read(const std::filesystem::path& file, std::uint64_t maxBytes, Links links = Links::follow);

/// Throws `Refused` unless `file` is a regular file of at most `maxBytes`, for libraries that
/// open files by name themselves (the movie decoder, the PNG reader).
void requireRegular(const std::filesystem::path& file, std::uint64_t maxBytes, Links links = Links::follow);

/// The size limits of what a recording's files may hold; beyond them a file is refused
/// rather than read. A one-hour recording's description is about 40 MB and its journal 12 MB.
inline constexpr std::uint64_t maxDescriptionBytes = std::uint64_t(1) << 30;
inline constexpr std::uint64_t maxJournalBytes = std::uint64_t(1) << 30;
inline constexpr std::uint64_t maxListBytes = std::uint64_t(64) << 20;     ///< "pointers.json"
inline constexpr std::uint64_t maxPictureBytes = std::uint64_t(16) << 20;  ///< one pointer picture
inline constexpr std::uint64_t maxMovieBytes = std::uint64_t(1) << 42;     ///< 4 TiB: any real capture

}  // namespace reelwright::InputFile
