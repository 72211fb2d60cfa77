// `tovani explore`: a Legado source's 发现 (explore) categories, and the books of one of them.

#include <nlohmann/json.hpp>

#include <charconv>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/table.h"
#include "sources/legado_operations.h"

namespace tovani::cli {
namespace {

using nlohmann::json;

// The category ENTRY names: its number in the list (from 1) or its title.
const ExploreCategory* find_category(const std::vector<ExploreCategory>& categories,
                                     const std::string& entry) {
    // std::from_chars must consume the whole entry, so "2" picks the second category. "2a", "0",
    // "-1" or a number past the end fail these checks and fall through to the title search, so a
    // category titled "2a" can still be found.
    int number = 0;
    const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), number);
    if (ec == std::errc() && end == entry.data() + entry.size() && number >= 1 &&
        number <= static_cast<int>(categories.size())) {
        return &categories[static_cast<std::size_t>(number) - 1];
    }
    // Titles must match exactly, and when titles repeat the first one in list order wins.
    for (const ExploreCategory& c : categories) {
        if (c.title == entry) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace

int explore_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    const BookSource* source = pick_source(table, o, io);
    if (!source) {
        return exit_usage;
    }
    if (!source->legado) {
        io.err << "tovani explore: " << source_label(*source)
               << " is a rule file; only Legado sources have 发现 categories\n";
        return exit_usage;
    }
    // The categories are fetched before the entry is looked at, so a failing source is reported
    // even when the entry names nothing.
    const Result<std::vector<ExploreCategory>> categories = legado_explore_categories(*source);
    if (!categories.ok()) {
        return report_failure(io, *source, categories.outcome);
    }
    // With no entry the categories are listed, numbered from 1 as find_category counts them.
    if (o.entry.empty()) {
        if (o.json) {
            json rows = json::array();
            for (std::size_t i = 0; i < categories.value.size(); ++i) {
                const ExploreCategory& c = categories.value[i];
                // JSON keeps an empty url as it is, while the table spells it out as a group
                // heading.
                rows.push_back({{"number", i + 1}, {"title", c.title}, {"url", c.url}});
            }
            io.out << rows.dump(2) << "\n";
            return exit_ok;
        }
        std::vector<std::vector<std::string>> rows;
        for (std::size_t i = 0; i < categories.value.size(); ++i) {
            const ExploreCategory& c = categories.value[i];
            rows.push_back(
                {std::to_string(i + 1), c.title, c.url.empty() ? "（分组标题）" : c.url});
        }
        print_table(io.out, {"序号", "分类", "链接"}, rows);
        return exit_ok;
    }
    const ExploreCategory* category = find_category(categories.value, o.entry);
    if (!category) {
        io.err << "tovani explore: " << source_label(*source) << " has no category '" << o.entry
               << "' ('tovani explore --source " << source->id() << "' lists them)\n";
        return exit_usage;
    }
    // Section headings have an empty url; they can be picked by number or title but are refused
    // here.
    if (category->url.empty()) {
        io.err << "tovani explore: '" << category->title
               << "' is a section heading, not a category\n";
        return exit_usage;
    }
    const SearchOutcome found = legado_explore(*source, *category, o.page);
    if (!found.outcome.ok()) {
        // An empty page still prints "[]" under --json, so a script reading stdout always gets an
        // array, while the exit status stays exit_no_match.
        if (found.outcome.kind == OutcomeKind::no_match) {
            io.err << "这一页没有书。\n";
            if (o.json) {
                io.out << "[]\n";
            }
            return exit_no_match;
        }
        return report_failure(io, *source, found.outcome);
    }
    if (o.json) {
        json rows = json::array();
        for (const SearchHit& h : found.hits) {
            rows.push_back(search_row_json(h));
        }
        io.out << rows.dump(2) << "\n";
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const SearchHit& h : found.hits) {
        rows.push_back({std::to_string(h.number), h.name, h.author, h.kind, h.link});
    }
    print_table(io.out, {"序号", "书名", "作者", "分类", "链接"}, rows);
    return exit_ok;
}

} // namespace tovani::cli
