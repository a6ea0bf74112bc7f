/*
 * Makes temporary file names unique by formatting 16 kernel random bytes as a UUID between a fixed
 * prefix, an optional tag and the extension.
 */
#include "media/TemporaryName.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace reelwright {

std::string randomUUID() {
    std::array<unsigned char, 16> b{};
    std::size_t filled = 0;
    while (filled < b.size()) {
        // The call may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // requests the rest until the array is full.
        const ssize_t n = getrandom(b.data() + filled, b.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "no random source for a file name");
        }
        filled += static_cast<std::size_t>(n);
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        // Dashes before these bytes give groups of 8-4-4-4-12 digits, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += digits[b[i] >> 4];
        text += digits[b[i] & 0x0F];
    }
    return text;
}

std::string temporaryName(std::string_view tag, std::string_view extension) {
    std::string name = "Reelwright-";
    if (!tag.empty()) name.append(tag).append("-");
    return name.append(randomUUID()).append(extension);
}

}  // namespace reelwright
