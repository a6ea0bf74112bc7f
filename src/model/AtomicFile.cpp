#include "model/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>

namespace reelwright::AtomicFile {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const fs::path& file, int error) {
    throw std::runtime_error("Could not write " + file.string() + ": " + std::strerror(error));
}

}  // namespace

void write(const fs::path& file, std::string_view bytes) {
    write(file, [&](const std::function<void(std::string_view)>& put) { put(bytes); });
}

void write(const fs::path& file, const std::function<void(const std::function<void(std::string_view)>&)>& produce) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // A hidden name of our own in the same folder, so the rename never crosses file systems.
    std::random_device random;
    std::string name = file.filename().string();
    name.insert(0, 1, '.');
    name.append(".").append(std::to_string(random())).append(".partial");
    const fs::path temporary = folder / name;
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail(file, errno);

    int error = 0;
    auto put = [&](std::string_view bytes) {
        for (std::size_t done = 0; done < bytes.size() && !error;) {
            const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno != EINTR) error = errno;
            if (n > 0) done += std::size_t(n);
        }
    };
    try {
        produce(put);
    } catch (...) {
        ::close(fd);
        ::unlink(temporary.c_str());
        throw;
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
    // Only a regular file (or nothing) is ever replaced: a name that is a device or a folder
    // is the user's mistake, not ours to rename over.
    if (struct stat existing{}; !error && ::stat(file.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
        ::unlink(temporary.c_str());
        throw std::runtime_error("Could not write " + file.string() + ": it exists and is not a regular file");
    }
    if (!error && ::rename(temporary.c_str(), file.c_str()) != 0) error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        fail(file, error);
    }
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);  // best effort: the file is complete either way
        ::close(dir);
    }
}

}  // namespace reelwright::AtomicFile
