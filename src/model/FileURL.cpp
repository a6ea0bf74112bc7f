/*
 * Converts absolute paths to file URLs and back, leaving escaping and parsing to uriparser.
 * `toPath` parses the text, turns away anything but a plain local file URL, and only then decodes
 * it.
 */
#include "model/FileURL.h"

#include <uriparser/Uri.h>

#include <memory>
#include <string>

namespace reelwright::FileURL {

std::string fromPath(const std::filesystem::path& absolutePath) {
    const std::string native = absolutePath.string();
    // uriparser needs 7 + 3 * length + 1 bytes: "file://" plus every byte escaped.
    std::string buffer(7 + 3 * native.size() + 1, '\0');
    // Failure is reported as an empty string, not an exception.
    if (uriUnixFilenameToUriStringA(native.c_str(), buffer.data()) != URI_SUCCESS) return {};
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

namespace {

// An absent component has null pointers and becomes an empty view. Otherwise the view points into
// the parsed text and lives only as long as it.
std::string_view range(const UriTextRangeA& text) {
    if (text.first == nullptr || text.afterLast == nullptr) return {};
    return {text.first, static_cast<std::size_t>(text.afterLast - text.first)};
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> toPath(std::string_view url) {
    // The copy adds the terminator the parser needs and must outlive `uri`, whose ranges point
    // into it.
    const std::string text(url);
    UriUriA uri;
    const char* errorPosition = nullptr;
    if (uriParseSingleUriA(&uri, text.c_str(), &errorPosition) != URI_SUCCESS) return std::nullopt;
    std::unique_ptr<UriUriA, void (*)(UriUriA*)> owner(&uri, uriFreeUriMembersA);

    if (!equalsIgnoringCase(range(uri.scheme), "file")) return std::nullopt;
    const std::string_view host = range(uri.hostText);
    if (!host.empty() && !equalsIgnoringCase(host, "localhost")) return std::nullopt;
    // A bare ? or # starts one of these, so a file name containing them must arrive as %3F or %23.
    if (uri.query.first != nullptr || uri.fragment.first != nullptr) return std::nullopt;

    // uriparser's conversion expects an empty authority; "localhost" means the same.
    const std::string local = host.empty() ? text : "file://" + std::string(uri.hostText.afterLast);
    std::string filename(local.size() + 1, '\0');
    if (uriUriStringToUnixFilenameA(local.c_str(), filename.data()) != URI_SUCCESS) return std::nullopt;
    filename.resize(std::char_traits<char>::length(filename.c_str()));
    if (filename.empty() || filename.front() != '/') return std::nullopt;
    return std::filesystem::path(filename);
}

}  // namespace reelwright::FileURL
