#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <istream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "model/InputFile.h"

namespace reelwright {
namespace {

namespace fs = std::filesystem;

struct Folder {
    Folder() {
        std::random_device rd;
        root = fs::temp_directory_path() / ("rw-inputfile-" + std::to_string(rd()));
        fs::create_directories(root);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

/// Binds a Unix socket at `where`; the descriptor stays open until the test ends.
int socketAt(const fs::path& where) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", where.c_str());
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
}

// Each kind of name a recording folder may hold in place of a file: only regular files are
// read, nothing blocks (a FIFO with no writer would hang an open() that waits), and nothing
// is read beyond the stated size (a device would be read until memory runs out).
TEST(InputFile, readsOnlyRegularFilesWithinTheirSize) {
    Folder folder;
    const fs::path regular = folder.root / "events.json";
    std::ofstream(regular) << "{\"a\": 1}";
    fs::create_symlink(regular, folder.root / "link");
    fs::create_directories(folder.root / "folder");
    ASSERT_EQ(::mkfifo((folder.root / "fifo").c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", folder.root / "zero");
    const int socket = socketAt(folder.root / "socket");
    std::ofstream(folder.root / "big") << "";
    fs::resize_file(folder.root / "big", 2048);  // sparse: larger than the limit below
    std::ofstream(folder.root / "locked") << "x";
    fs::permissions(folder.root / "locked", fs::perms::none);
    const bool root = ::geteuid() == 0;  // permissions do not stop root

    struct Case {
        const char* name;
        InputFile::Links links;
        std::optional<std::string> contents;  // nothing: refused
        std::string message;                  // a part of the refusal
    };
    const Case cases[] = {
        {"events.json", InputFile::Links::follow, "{\"a\": 1}", ""},
        {"link", InputFile::Links::follow, "{\"a\": 1}", ""},
        {"link", InputFile::Links::refuse, std::nullopt, "is a symbolic link, not a regular file"},
        {"folder", InputFile::Links::follow, std::nullopt, "is a folder, not a regular file"},
        {"fifo", InputFile::Links::follow, std::nullopt, "is a FIFO, not a regular file"},
        {"zero", InputFile::Links::follow, std::nullopt, "is a character device, not a regular file"},
        {"socket", InputFile::Links::follow, std::nullopt, "is a socket, not a regular file"},
        {"big", InputFile::Links::follow, std::nullopt, "is larger than a recording's file can be"},
        {"missing", InputFile::Links::follow, std::nullopt, "No such file or directory"},
        {"locked", InputFile::Links::follow, root ? std::optional<std::string>("x") : std::nullopt, "Permission denied"},
    };
    for (const Case& c : cases) {
        const fs::path file = folder.root / c.name;
        SCOPED_TRACE(c.name);
        if (c.contents) {
            EXPECT_EQ(InputFile::read(file, 1024, c.links), *c.contents);
            continue;
        }
        try {
            InputFile::read(file, 1024, c.links);
            ADD_FAILURE() << "read";
        } catch (const InputFile::Refused& refused) {
            const std::string what = refused.what();
            EXPECT_NE(what.find("\"" + file.string() + "\""), std::string::npos) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
        }
    }
    ::close(socket);
}

// A file that grows (or shrinks) after it was opened is read as far as the size measured at
// opening, and no further: a writer appending to a recording's file while it is parsed must
// not keep the parse going, nor its memory growing.
TEST(InputFile, aStreamReadsNoFurtherThanTheSizeAtOpening) {
    Folder folder;
    const fs::path file = folder.root / "events.json";
    const std::string start(200'000, 'a');  // several of the buffer's pieces
    struct Case {
        const char* why;
        std::function<void()> meanwhile;
        std::size_t read;
    };
    const Case cases[] = {
        {"unchanged", [] {}, start.size()},
        {"grown by a megabyte", [&] { std::ofstream(file, std::ios::app) << std::string(1 << 20, 'b'); }, start.size()},
        {"cut short", [&] { fs::resize_file(file, 1000); }, 1000},
    };
    for (const Case& c : cases) {
        std::ofstream(file, std::ios::trunc) << start;
        std::uint64_t size = 0;
        const InputFile::Descriptor fd = InputFile::open(file, InputFile::maxDescriptionBytes, size);
        ASSERT_EQ(size, start.size()) << c.why;
        c.meanwhile();
        InputFile::Buffer buffer(fd, size);
        std::istream in(&buffer);
        const std::string read((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(read.size(), c.read) << c.why;
        EXPECT_EQ(read.find('b'), std::string::npos) << c.why;
        EXPECT_EQ(buffer.error(), 0) << c.why;
    }
}

}  // namespace
}  // namespace reelwright
