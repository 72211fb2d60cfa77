/*
 * Builds the rows a user sees for every known book source. list_sources walks the table's sources,
 * making Legado ones from their stored entry and rule-based ones from their rule and host. It then
 * adds the switched-off entries from the Legado runtime's store and sorts everything by id.
 * legado_listing is the conversion shared by both Legado paths.
 */
#include "sources/source_listing.h"

#include <algorithm>

#include "http/url.h"
#include "sources/legado_runtime.h"

namespace tovani {

SourceListing legado_listing(const LegadoEntry& entry, bool scripts_available) {
    // An entry with no name is listed under its URL.
    return {.id = entry.id,
            .kind = SourceKind::legado,
            .url = entry.url,
            .name = entry.name.empty() ? entry.url : entry.name,
            .group = entry.group,
            .host = url_host(entry.url, true),
            .enabled = entry.enabled,
            .verify_tls = entry.verify_tls,
            .imported = true,
            .runnable = entry.runnable(scripts_available),
            .problems = entry.problem_texts(scripts_available)};
}

std::vector<SourceListing> list_sources(const SourceTable& table) {
    std::vector<SourceListing> out;
    const auto& runtime = table.legado();
    // Scripts count as available only when a Legado runtime exists and says so; this decides
    // runnable and the problem lines.
    const bool scripts = runtime && runtime->scripts_available();
    for (const BookSource& s : table.sources()) {
        if (s.legado) {
            out.push_back(legado_listing(s.legado->entry, scripts));
            continue;
        }
        // An unusable rule source shows an empty URL and host, and is not runnable.
        SourceListing row{.id = s.id(),
                          .kind = s.kind(),
                          .url = s.usable() ? s.site_root() : std::string(),
                          .name = s.rule.name,
                          .host = s.usable() ? s.host : std::string(),
                          .verify_tls = s.rule.verify_tls,
                          .runnable = s.usable()};
        if (!s.usable()) {
            // The problem line names where the host came from and the error it gave.
            row.problems.push_back("host (" + s.host_origin + "): " + s.host_error);
        }
        out.push_back(std::move(row));
    }
    if (runtime) {
        for (const LegadoEntry& entry : runtime->store().entries()) {
            // Only switched-off entries are added here.
            if (!entry.enabled) {
                out.push_back(legado_listing(entry, scripts));
            }
        }
    }
    // The sort is stable, so rows with equal ids keep the order they were added: table sources
    // first, then store entries.
    std::stable_sort(out.begin(), out.end(),
                     [](const SourceListing& a, const SourceListing& b) { return a.id < b.id; });
    return out;
}

} // namespace tovani
