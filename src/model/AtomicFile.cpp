#include "model/AtomicFile.h"

#include <fcntl.h>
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
    for (std::size_t done = 0; done < bytes.size() && !error;) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno != EINTR) error = errno;
        if (n > 0) done += std::size_t(n);
    }
    if (!error && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && !error) error = errno;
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
