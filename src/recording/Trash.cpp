/*
 * Moves an item to the trash with a rename, which works only within one file system. trashFor
 * therefore compares device numbers to choose between the home trash and one at the top of the
 * item's mount. moveToTrash then claims a name by creating its info file, and only after that
 * moves the item. A failure in between removes the info file again, so that no entry is left for
 * an item that never arrived.
 */
#include "recording/Trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>

namespace reelwright::Trash {

namespace fs = std::filesystem;

namespace {

// lstat doesn't follow a symbolic link, so the answer is about the link itself, even a dangling
// one. No value means the path couldn't be examined.
std::optional<dev_t> deviceOf(const fs::path& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return st.st_dev;
}

/// The nearest existing folder at or above `path`.
fs::path existingAncestor(fs::path path) {
    std::error_code ec;
    // The home trash may not exist yet, so its device is taken from the folder it would be made
    // in. The last test ends the climb at the root, whose parent is itself.
    while (!path.empty() && !fs::exists(path, ec) && path.has_parent_path() && path.parent_path() != path)
        path = path.parent_path();
    return path;
}

fs::path homeTrash() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data && *data && fs::path(data).is_absolute()) return fs::path(data) / "Trash";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : "/") / ".local/share/Trash";
}

/// The mount point holding `item`: the highest folder above it on the same device.
fs::path topOf(const fs::path& item, dev_t device) {
    fs::path top = item;
    while (top.has_parent_path() && top.parent_path() != top) {
        const std::optional<dev_t> up = deviceOf(top.parent_path());
        // A change of device number marks the mount point: for /media/usb/a/take.mov, with /media
        // on another device, the climb stops at /media/usb.
        if (!up || *up != device) break;
        top = top.parent_path();
    }
    return top;
}

void makeFolders(const fs::path& trash) {
    for (const fs::path& p : {trash, trash / "files", trash / "info"}) {
        // The trash comes before its two subfolders because mkdir makes one level only. EEXIST is
        // accepted, so a trash already made passes.
        if (mkdir(p.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::runtime_error("Couldn't make the trash folder " + p.string() + ": " + std::strerror(errno));
    }
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

}  // namespace

std::string escapedPath(const std::string& path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("-_.!~*'()/", c) != nullptr;
        // strchr also finds the string's terminating zero, so a zero byte would pass as plain
        // without the second test. Other bytes become two hex digits: a space, 0x20, gives %20,
        // and é in UTF-8 gives %C3%A9.
        if (plain && c != 0) {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

fs::path trashFor(const fs::path& item) {
    const fs::path home = homeTrash();
    const std::optional<dev_t> itemDevice = deviceOf(item);
    const std::optional<dev_t> homeDevice = deviceOf(existingAncestor(home));
    // An unknown device also leads here, to the home trash.
    if (!itemDevice || !homeDevice || *itemDevice == *homeDevice) {
        fs::create_directories(home.parent_path());
        makeFolders(home);
        return home;
    }
    const fs::path top = topOf(item, *itemDevice);
    const std::string uid = std::to_string(getuid());
    // An administrator's shared $topdir/.Trash counts only when it is a real, sticky folder.
    struct stat shared {};
    if (lstat((top / ".Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX)) {
        try {
            makeFolders(top / ".Trash" / uid);
            return top / ".Trash" / uid;
        } catch (const std::runtime_error&) {
            // Not ours to write in: the per-user trash below.
        }
    }
    const fs::path own = top / (".Trash-" + uid);
    struct stat st {};
    // Checked before makeFolders, which accepts a name that exists: a link, a plain file or
    // another user's folder must not receive the item. A missing folder passes and is made below.
    if (lstat(own.c_str(), &st) == 0 && (!S_ISDIR(st.st_mode) || st.st_uid != getuid()))
        throw std::runtime_error("The trash folder " + own.string() + " is not this user's.");
    makeFolders(own);
    return own;
}

fs::path moveToTrash(const fs::path& where) {
    const fs::path item = fs::absolute(where).lexically_normal();
    if (!deviceOf(item)) throw std::runtime_error(item.string() + " is not there to move to the trash.");
    const fs::path trash = trashFor(item);
    // The info file is made first and exclusively: it reserves the name against another
    // program trashing a namesake at the same moment.
    const std::string base = item.filename().string();
    // Names run take.mov, take.mov 2, take.mov 3 and so on up to 9999, until one is free.
    for (int n = 1; n < 10000; ++n) {
        const std::string name = n == 1 ? base : base + " " + std::to_string(n);
        const fs::path info = trash / "info" / (name + ".trashinfo");
        const fs::path into = trash / "files" / name;
        const int fd = open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw std::runtime_error("Couldn't write to the trash " + trash.string() + ": " + std::strerror(errno));
        }
        // In the home trash the original place is absolute; in a file system's own trash it
        // counts from that file system's top, so it still holds when mounted elsewhere.
        const fs::path top = trash.parent_path().filename() == ".Trash" ? trash.parent_path().parent_path()
                                                                         : trash.parent_path();
        const bool own = trash != homeTrash();
        const std::string original = own ? item.lexically_relative(top).string() : item.string();
        const std::string text =
            "[Trash Info]\nPath=" + escapedPath(original) + "\nDeletionDate=" + deletionDate() + "\n";
        const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
        close(fd);
        struct stat taken {};
        // The item's new place is tested too, because rename would silently replace a file already
        // there.
        if (!written || lstat(into.c_str(), &taken) == 0) {
            unlink(info.c_str());
            if (written) continue;  // a leftover item without its info file holds this name
            throw std::runtime_error("Couldn't write to the trash " + trash.string() + ".");
        }
        if (std::rename(item.c_str(), into.c_str()) != 0) {
            // errno is saved first, since unlink may change it.
            const int error = errno;
            unlink(info.c_str());
            throw std::runtime_error("Couldn't move " + item.filename().string() + " to the trash: " +
                                     std::strerror(error));
        }
        return into;
    }
    throw std::runtime_error("The trash has too many items named " + base + ".");
}

}  // namespace reelwright::Trash
