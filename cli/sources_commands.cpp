// `tovani sources`: the list of every book source, and the imported Legado sources' management
// (import, export, enable, disable, remove).

#include <nlohmann/json.hpp>

#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/table.h"
#include "http/url.h"
#include "sources/legado_runtime.h"
#include "sources/legado_transport.h"
#include "sources/source_listing.h"

namespace tovani::cli {
namespace {

using ordered_json = nlohmann::ordered_json;

ordered_json problems_json(const std::vector<std::string>& problems) {
    // ordered_json keeps the problems in their given order.
    ordered_json out = ordered_json::array();
    for (const std::string& p : problems) {
        out.push_back(p);
    }
    return out;
}

// The keys a user reads first come first.
ordered_json listing_json(const SourceListing& s) {
    // ordered_json keeps insertion order, so the keys print in exactly this order.
    return {{"id", s.id},
            {"url", s.url},
            {"name", s.name},
            {"group", s.group},
            {"enabled", s.enabled},
            {"verify_tls", s.verify_tls},
            {"imported", s.imported},
            {"runnable", s.runnable},
            {"problems", problems_json(s.problems)},
            {"kind", source_kind_name(s.kind)}};
}

std::string yes_no(bool value) {
    return value ? "是" : "否";
}

// The Legado sources' runtime of the table, or null after saying there is none.
LegadoRuntime* legado_runtime(const SourceTable& table, Io io, std::string_view command) {
    // A null legado() means the Legado store was not loaded; every management command then ends
    // with exit_no_match.
    if (!table.legado()) {
        io.err << "tovani sources " << command << ": the Legado sources are not loaded\n";
        return nullptr;
    }
    return table.legado().get();
}

// The numbers of `o.ids`, each an imported Legado source; empty after telling what is wrong.
std::vector<int> legado_ids(const CommandOptions& o, LegadoRuntime& runtime, Io io,
                            std::string_view command) {
    // The first id that does not parse or is not in the store stops the walk, so no id is acted on
    // after a bad one. With no ids given it returns empty without a message, and callers then
    // return exit_usage.
    std::vector<int> ids;
    for (const std::string& text : o.ids) {
        int id = 0;
        if (const std::string problem = parse_source_number(text, id); !problem.empty()) {
            io.err << "tovani sources " << command << ": a source " << problem << "\n";
            return {};
        }
        if (!runtime.store().find(id)) {
            io.err << "tovani sources " << command << ": there is no imported Legado source " << id
                   << (id < first_legado_id ? " (only imported sources, numbered from " +
                                                  std::to_string(first_legado_id) +
                                                  ", are managed here; a rule file is removed "
                                                  "from the rules folder)"
                                            : std::string())
                   << "\n";
            return {};
        }
        ids.push_back(id);
    }
    return ids;
}

// The bytes of FILE, or of standard input for "-"; false after saying why not.
bool read_input(const std::string& path, std::string& text, Io io) {
    if (path == "-") {
        // "-" reads all of std::cin, not io's streams, and no read error is checked there.
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
        return true;
    }
    // Binary mode keeps the bytes exactly as stored, including CR line ends.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        io.err << "tovani sources import: cannot read " << path << "\n";
        return false;
    }
    text.assign(std::istreambuf_iterator<char>(in), {});
    // Only bad() counts as failure; reaching end of file is the normal way the read stops.
    if (in.bad()) {
        io.err << "tovani sources import: cannot read " << path << "\n";
        return false;
    }
    return true;
}

bool is_url(std::string_view text) {
    return text.starts_with("http://") || text.starts_with("https://");
}

} // namespace

int sources_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    // A nonzero export_id short-circuits the listing and prints the source's rule text verbatim,
    // with no newline added.
    if (o.export_id != 0) {
        const BookSource* source = table.find(o.export_id);
        if (!source) {
            io.err << "tovani sources: there is no book source " << o.export_id << "\n";
            return exit_usage;
        }
        io.out << source->rule_text;
        return exit_ok;
    }
    const std::vector<SourceListing> listing = list_sources(table);
    if (o.json) {
        ordered_json rows = ordered_json::array();
        for (const SourceListing& s : listing) {
            ordered_json row = listing_json(s);
            // The keys of the earlier list stay for the scripts that read them.
            const BookSource* loaded = table.find(s.id);
            // These keys repeat the id and add host, root, rule and error for scripts that expect
            // the earlier layout.
            row["source"] = s.id;
            row["host"] = s.host;
            // root is empty for a source that is not in the table or is not usable.
            row["root"] = loaded && loaded->usable() ? loaded->site_root() : std::string();
            // Legado sources that are not in the table are described by their url.
            row["rule"] = loaded ? loaded->rule_origin : "Legado source " + s.url;
            if (loaded && !loaded->usable()) {
                row["error"] = loaded->host_error;
            }
            rows.push_back(std::move(row));
        }
        io.out << rows.dump(2) << "\n";
        return exit_ok;
    }
    std::vector<std::vector<std::string>> rows;
    for (const SourceListing& s : listing) {
        const BookSource* loaded = table.find(s.id);
        std::string where = s.host;
        // An unusable source shows its host error, in parentheses, in place of the host.
        if (loaded && !loaded->usable()) {
            where = "(" + loaded->host_error + ")";
        }
        // Disabled wins over runnable. For Legado sources the first problem is appended, and with
        // several problems their count too: three problems give "…：first 等 3 项".
        std::string state = s.enabled ? (s.runnable ? "可用" : "不能运行") : "已停用";
        if (!s.problems.empty() && s.kind == SourceKind::legado) {
            state += "：" + s.problems.front();
            if (s.problems.size() > 1) {
                state += " 等 " + std::to_string(s.problems.size()) + " 项";
            }
        }
        rows.push_back({std::to_string(s.id), s.name, s.group, where,
                        loaded ? loaded->rule_origin : "Legado", state});
    }
    print_table(io.out, {"书源", "名称", "分组", "主机", "规则", "状态"}, rows);
    io.out << "your rule files: " << user_rules_folder() << "/*.toml\n";
    io.out << "imported Legado sources: " << legado_store_folder() << "\n";
    return exit_ok;
}

int sources_import_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    LegadoRuntime* runtime = legado_runtime(table, io, "import");
    if (!runtime) {
        return exit_no_match;
    }
    std::string input;
    HttpTransport transport;
    // A URL is handed to import unread, since import fetches it, and any lists a subscription
    // names, through `transport`.
    if (is_url(o.input)) {
        input = o.input; // the import fetches it, and a subscription's lists, itself
    } else if (!read_input(o.input, input, io)) {
        return exit_no_match;
    }
    const LegadoImportReport report = runtime->store().import(input, &transport);
    if (!report.ok()) {
        io.err << "tovani sources import: " << o.input << ": " << report.error
               << "; nothing was imported\n";
        return exit_no_match;
    }
    // Whether scripts can run decides each imported source's runnable flag in its listing.
    const bool scripts = runtime->scripts_available();
    int imported = 0;
    int runnable = 0;
    int skipped = 0;
    ordered_json rows = ordered_json::array();
    std::vector<std::vector<std::string>> table_rows;
    for (const LegadoImportReport::Row& row : report.rows) {
        // Skipped entries are counted and their reasons go to stderr; imported rows go either to
        // the JSON array or to the table, never both.
        if (!row.imported) {
            ++skipped;
            io.err << "tovani sources import: " << row.skip_reason << "\n";
            continue;
        }
        ++imported;
        const SourceListing s = legado_listing(row.entry, scripts);
        runnable += s.runnable ? 1 : 0;
        if (o.json) {
            rows.push_back(listing_json(s));
            continue;
        }
        table_rows.push_back({std::to_string(s.id), s.name, s.group, row.replaced ? "替换" : "新增",
                              yes_no(s.runnable),
                              s.problems.empty() ? std::string() : s.problems.front()});
    }
    if (o.json) {
        io.out << rows.dump(2) << "\n";
    } else {
        print_table(io.out, {"书源", "名称", "分组", "导入", "可运行", "问题"}, table_rows);
    }
    io.err << "tovani sources import: " << imported << " imported (" << runnable << " runnable)";
    if (skipped > 0) {
        io.err << ", " << skipped << " entries are no source";
    }
    io.err << "\n";
    // An import that only skipped entries exits with exit_no_match even though the import itself
    // succeeded.
    return imported > 0 ? exit_ok : exit_no_match;
}

int sources_export_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    // A single rule-file number that is in the table prints that file's text. Any other case,
    // including a rule number that is not loaded, goes on to the Legado path, where legado_ids
    // reports it.
    if (o.ids.size() == 1) {
        int id = 0;
        if (parse_source_number(o.ids.front(), id).empty() && id < first_legado_id) {
            if (const BookSource* rule = table.find(id)) {
                io.out << rule->rule_text;
                return exit_ok;
            }
        }
    }
    LegadoRuntime* runtime = legado_runtime(table, io, "export");
    if (!runtime) {
        return exit_no_match;
    }
    const std::vector<int> ids = legado_ids(o, *runtime, io, "export");
    if (ids.empty()) {
        return exit_usage;
    }
    // A collection any Legado reader imports: each source as it was imported, unknown keys kept.
    ordered_json collection = ordered_json::array();
    for (int id : ids) {
        // Parsing with no callback and exceptions off yields a discarded value on bad text; that
        // is not an object, so it is reported rather than thrown.
        ordered_json object = ordered_json::parse(runtime->store().source_json(id), nullptr, false);
        if (!object.is_object()) {
            io.err << "tovani sources export: the stored text of source " << id
                   << " is missing; import it again\n";
            return exit_no_match;
        }
        collection.push_back(std::move(object));
    }
    // ensure_ascii false keeps non-ASCII text as it is, and the replace handler puts U+FFFD in
    // place of invalid UTF-8 instead of throwing during the dump.
    io.out << collection.dump(2, ' ', false, ordered_json::error_handler_t::replace) << "\n";
    return exit_ok;
}

namespace {

// Runs `change` on each imported source `o.ids` names, stopping at the first that fails
// (`change` sets its error); the exit status.
int change_each_source(const CommandOptions& o, Io io, const char* command,
                       const std::function<bool(LegadoRuntime&, int, std::string&)>& change) {
    const SourceTable table = load_sources(io);
    LegadoRuntime* runtime = legado_runtime(table, io, command);
    if (!runtime) {
        return exit_no_match;
    }
    // Every id is checked before any change, so a bad id causes no partial change. A later change
    // that fails still leaves the earlier ones in place.
    const std::vector<int> ids = legado_ids(o, *runtime, io, command);
    if (ids.empty()) {
        return exit_usage;
    }
    for (int id : ids) {
        std::string error;
        if (!change(*runtime, id, error)) {
            io.err << "tovani sources " << command << ": " << error << "\n";
            return exit_no_match;
        }
    }
    return exit_ok;
}

} // namespace

int sources_enable_command(const CommandOptions& o, Io io, bool enabled) {
    return change_each_source(o, io, enabled ? "enable" : "disable",
                              [enabled](LegadoRuntime& runtime, int id, std::string& error) {
                                  // The same lambda serves both commands; `enabled` decides which.
                                  return runtime.store().set_enabled(id, enabled, error);
                              });
}

int sources_trust_command(const CommandOptions& o, Io io, bool trust) {
    const char* command = trust ? "trust" : "distrust";
    // Rule-file numbers are refused before anything is loaded. Ids that do not parse are left to
    // legado_ids to report.
    for (const std::string& text : o.ids) {
        int id = 0;
        if (parse_source_number(text, id).empty() && id < first_legado_id) {
            io.err << "tovani sources " << command << ": source " << id
                   << " is read from a rule file; its file says whether its certificate is "
                      "checked (verify_tls = false trusts it)\n";
            return exit_usage;
        }
    }
    return change_each_source(
        o, io, command, [trust, io](LegadoRuntime& runtime, int id, std::string& error) {
            // Trusting a source turns its certificate check off, so verify_tls is the opposite of
            // `trust`.
            if (!runtime.set_verify_tls(id, !trust, error)) {
                return false;
            }
            if (trust) {
                // find(id) is dereferenced directly, since legado_ids already found this id in the
                // store.
                io.err << "source " << id << ": the certificate of "
                       << url_host(runtime.store().find(id)->url)
                       << " is no longer checked; anyone between here and the site can change "
                          "what it serves\n";
            }
            return true;
        });
}

int sources_remove_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    LegadoRuntime* runtime = legado_runtime(table, io, "remove");
    if (!runtime) {
        return exit_no_match;
    }
    const std::vector<int> ids = legado_ids(o, *runtime, io, "remove");
    if (ids.empty()) {
        return exit_usage;
    }
    // Removals happen one at a time; the first failure stops the rest, and the sources removed
    // before it stay removed.
    for (int id : ids) {
        std::string error;
        if (!runtime->store().remove(id, error)) {
            io.err << "tovani sources remove: " << error << "\n";
            return exit_no_match;
        }
    }
    return exit_ok;
}

} // namespace tovani::cli
