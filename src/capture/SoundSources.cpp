/*
 * Asks the sound server for its default devices and its sources, then sorts the answer into inputs
 * and monitors. The callbacks of two requests fill one shared `Gathered`, and the listing is built
 * from it only once both have succeeded and the lock's scope has ended. Lookup and the text of
 * choices then work on that finished snapshot, without asking the server again.
 */
#include "capture/SoundSources.h"

#include "capture/PulseConnection.h"
#include "capture/SoundError.h"

namespace reelwright::SoundSources {

namespace {

struct Gathered {
    std::vector<SoundSource> sources;
    // Grows in step with `sources`, one push each per source, so an index means the same source in
    // both.
    std::vector<std::string> monitoredSinks;  ///< per source: the output it monitors, or empty
    std::string defaultSink;
    std::string defaultSource;
};

}  // namespace

Listing list(std::chrono::milliseconds timeout) {
    PulseConnection connection("Reelwright sound sources", timeout);
    Gathered gathered;
    {
        PulseConnection::Lock lock(connection);
        const bool server = connection.complete(
            pa_context_get_server_info(
                connection.context(),
                [](pa_context*, const pa_server_info* info, void* data) {
                    auto* g = static_cast<Gathered*>(data);
                    // Copied here because libpulse keeps `info` valid only during the callback; a
                    // null name leaves the string empty.
                    if (info && info->default_sink_name) g->defaultSink = info->default_sink_name;
                    if (info && info->default_source_name) g->defaultSource = info->default_source_name;
                },
                &gathered),
            timeout);
        const bool sources = connection.complete(
            pa_context_get_source_info_list(
                connection.context(),
                [](pa_context*, const pa_source_info* info, int eol, void* data) {
                    // The list ends with an extra call that has `eol` set and carries no source.
                    if (eol || !info) return;
                    auto* g = static_cast<Gathered*>(data);
                    g->sources.push_back({info->name ? info->name : "",
                                          info->description ? info->description : (info->name ? info->name : ""),
                                          info->sample_spec.channels,
                                          info->monitor_of_sink != PA_INVALID_INDEX});
                    g->monitoredSinks.push_back(info->monitor_of_sink_name ? info->monitor_of_sink_name : "");
                },
                &gathered),
            timeout);
        if (!server || !sources)
            throw SoundError::failed("The sound server did not list its sources (" + connection.lastError() + ").");
    }
    Listing listing;
    for (std::size_t i = 0; i < gathered.sources.size(); ++i) {
        const SoundSource& source = gathered.sources[i];
        if (!source.monitor) {
            listing.inputs.push_back(source);
            // Compared for non-monitors only: when the server's default source is a monitor,
            // `defaultInput` stays empty.
            if (source.name == gathered.defaultSource) listing.defaultInput = source.name;
        } else {
            listing.monitors.push_back(source);
            // Matches by the monitored output, not the source's own name: with default output
            // "rw_test", the source whose monitored sink is "rw_test" becomes `desktop`. Without
            // the emptiness check, a monitor lacking a sink name would match a missing default.
            if (!gathered.defaultSink.empty() && gathered.monitoredSinks[i] == gathered.defaultSink)
                listing.desktop = source;
        }
    }
    return listing;
}

std::optional<SoundSource> Listing::find(const std::string& name) const {
    for (const auto* group : {&inputs, &monitors})
        for (const SoundSource& source : *group)
            if (source.name == name) return source;
    return std::nullopt;
}

std::string Listing::choices() const {
    std::string text;
    for (const auto* group : {&inputs, &monitors}) {
        for (const SoundSource& source : *group) {
            if (!text.empty()) text += ", ";
            text += source.name;
            // A source without a description got its name as one in `list`, so it is shown just
            // once.
            if (!source.description.empty() && source.description != source.name) text += " (" + source.description + ")";
        }
    }
    return text;
}

}  // namespace reelwright::SoundSources
