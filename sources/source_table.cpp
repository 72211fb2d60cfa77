/*
 * Builds the table of book sources. It parses the bundled rules, lays the user's TOML rule files
 * over them by id, and then chooses each source's host from the environment, the sites file, the
 * build default or the rule, checking it in set_host. load_source_table collects everything in an
 * id-keyed map, so a user rule with a built-in id replaces that source. It then optionally appends
 * the enabled Legado entries, all run by one shared runtime. Failures become problem strings
 * instead of stopping the load. SourceTable keeps its sources sorted by id, which is what lets
 * find binary-search them.
 */
#include "sources/source_table.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "http/url.h"
#include "sources/builtin_rules.h"
#include "sources/legado_runtime.h"
#include "sources/rule_loader.h"
#include "text/text_helpers.h"

namespace tovani {
namespace {

// The build may point a built-in source somewhere else than its rule says; "" keeps the rule's.
const char* const build_hosts[builtin_source_count] = {
    TOVANI_DEFAULT_HOST_1, TOVANI_DEFAULT_HOST_2, TOVANI_DEFAULT_HOST_3, TOVANI_DEFAULT_HOST_4,
    TOVANI_DEFAULT_HOST_5, TOVANI_DEFAULT_HOST_6, TOVANI_DEFAULT_HOST_7, TOVANI_DEFAULT_HOST_8,
};

// A rule file is a page of text; anything this big is not one.
constexpr std::uintmax_t max_rule_file_bytes = 1 << 20;

// Uses the caller's getenv when one is set and the process environment otherwise, so a supplied
// function can stand in for the real environment everywhere below.
const char* env(const Getenv& getenv, const char* name) {
    return getenv ? getenv(name) : std::getenv(name);
}

// A set but empty XDG_CONFIG_HOME counts as unset. With HOME also unset, the result is "/.config".
std::string config_home(const Getenv& getenv) {
    const char* xdg = env(getenv, "XDG_CONFIG_HOME");
    if (xdg && *xdg) {
        return xdg;
    }
    const char* home = env(getenv, "HOME");
    return std::string(home ? home : "") + "/.config";
}

// Strips spaces, tabs, CR and LF from both ends, so "  12 = a\r" becomes "12 = a". An all-blank
// input gives "".
std::string trim(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) {
        return {};
    }
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

// The five-character cap keeps v far from overflow before the range test. "8080" passes, while
// "0", "70000" and "" fail. Leading zeros are accepted, so "00080" passes.
bool valid_port(std::string_view p) {
    if (p.empty() || p.size() > 5) {
        return false;
    }
    long v = 0;
    for (char c : p) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= 65535;
}

// Plain names and dotted IPv4 addresses both pass here, because both use only letters, digits, '-'
// and '.'. The ".." test rejects empty labels, as in "a..b".
bool valid_name(std::string_view h) {
    if (h.empty() || h.size() > 253 || h.front() == '.' || h.back() == '.' || h.front() == '-') {
        return false;
    }
    return std::all_of(h.begin(), h.end(), is_host_char) && h.find("..") == std::string_view::npos;
}

bool valid_ipv6(std::string_view h) {
    if (h.size() < 2) {
        return false;
    }
    for (char c : h) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ':' && c != '.') {
            return false;
        }
    }
    return h.find(':') != std::string_view::npos;
}

// The decimal number `text` stands for when it is a source id, else 0.
int source_id(std::string_view text) {
    // Accepts one or two digits only, so "007" and "0" both yield 0, which callers treat as not an
    // id.
    if (text.empty() || text.size() > 2) {
        return 0;
    }
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return 0;
        }
        v = v * 10 + (c - '0');
    }
    return v >= 1 && v <= max_source_id ? v : 0;
}

// hosts maps a source id to its raw host text; a later line for the same id overwrites an earlier
// one. problems holds ready-to-show messages.
struct IniHosts {
    std::map<int, std::string> hosts;
    std::vector<std::string> problems;
};

// The [hosts] section of the sites file; other sections are ignored. A malformed line is
// reported and skipped, so it costs no other source its host.
IniHosts read_sites_file(const std::string& path) {
    IniHosts out;
    std::ifstream in(path);
    std::string line;
    bool in_hosts = false;
    int line_number = 0;
    // A missing or unreadable file leaves the stream false, so nothing is read and no problem is
    // reported.
    while (in && std::getline(in, line)) {
        ++line_number;
        const std::string t = trim(line);
        if (t.empty() || t[0] == ';' || t[0] == '#') {
            continue;
        }
        // Any bracketed line switches sections, and only an exact "[hosts]" (after trimming) turns
        // host lines on. A line such as "[ hosts ]" does not.
        if (t.front() == '[') {
            in_hosts = t == "[hosts]";
            continue;
        }
        if (!in_hosts) {
            continue;
        }
        const auto eq = t.find('=');
        // With no '=', the whole line is tested as an id, but the line is still reported because
        // eq is npos.
        const int id = source_id(trim(t.substr(0, eq == std::string::npos ? t.size() : eq)));
        if (eq == std::string::npos || id == 0) {
            out.problems.push_back("sites file " + path + ", line " + std::to_string(line_number) +
                                   ": expected a source number 1 to " +
                                   std::to_string(max_source_id) +
                                   " followed by '=' and a host, got '" + t + "'");
            continue;
        }
        // The value is only trimmed here. An empty or malformed host is reported later by
        // set_host, with this file as its origin.
        out.hosts[id] = trim(t.substr(eq + 1));
    }
    return out;
}

// The size is checked before anything is read, so an oversized file is never loaded. Callers must
// test `error` rather than the text, because an empty file is legitimate.
std::string read_small_file(const std::filesystem::path& path, std::string& error) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        error = "cannot read: " + ec.message();
        return {};
    }
    if (size > max_rule_file_bytes) {
        error = "larger than 1 MiB: not a rule file";
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching end of file is not an error. A stream that failed otherwise, for example one that
    // could not be opened, is reported, and whatever was read is still returned.
    if (!in.good() && !in.eof()) {
        error = "cannot read";
    }
    return text;
}

void add_problems(std::vector<std::string>& out, const std::vector<RuleProblem>& problems) {
    for (const RuleProblem& p : problems) {
        out.push_back(p.text());
    }
}

void set_host(BookSource& s, std::string host, std::string origin) {
    s.host = std::move(host);
    s.host_origin = std::move(origin);
    if (s.host.empty()) {
        s.host_error = "no host is configured (set TOVANI_SITE_HOST_" + std::to_string(s.id()) +
                       ", the sites file or the rule's host)";
    } else if (!is_valid_host(s.host)) {
        s.host_error = "invalid host '" + s.host + "' from " + s.host_origin +
                       " (expected host or host:port, without scheme or path)";
    } else {
        s.host_error.clear();
    }
}

} // namespace

// The sort is stable, so entries sharing an id keep their given order. find depends on this
// ordering.
SourceTable::SourceTable(std::vector<BookSource> sources, std::vector<std::string> problems,
                         std::shared_ptr<LegadoRuntime> legado)
    : sources_(std::move(sources)), problems_(std::move(problems)), legado_(std::move(legado)) {
    std::stable_sort(sources_.begin(), sources_.end(),
                     [](const BookSource& a, const BookSource& b) { return a.id() < b.id(); });
}

// Binary search over the id-sorted vector. With duplicate ids it returns the first; an empty table
// or an absent id yields null.
const BookSource* SourceTable::find(int id) const {
    const auto it = std::lower_bound(sources_.begin(), sources_.end(), id,
                                     [](const BookSource& s, int v) { return s.id() < v; });
    return it != sources_.end() && it->id() == id ? &*it : nullptr;
}

// The pointers stay valid only while `sources` is neither resized nor destroyed.
std::vector<const BookSource*> source_pointers(const std::vector<BookSource>& sources) {
    std::vector<const BookSource*> out;
    out.reserve(sources.size());
    for (const BookSource& s : sources) {
        out.push_back(&s);
    }
    return out;
}

// A bundled file that fails to parse is skipped without a problem entry. The host comes from the
// rule itself, with the origin "rule built-in NAME".
std::vector<BookSource> builtin_sources() {
    std::vector<BookSource> out;
    for (const BuiltinRuleFile& file : builtin_rule_files()) {
        RuleParse parse = parse_rule(file.text, "built-in " + std::string(file.name));
        if (!parse.rule) {
            continue; // the tests read every bundled file and fail on any problem
        }
        BookSource s;
        s.rule = std::move(*parse.rule);
        s.rule_origin = "built-in " + std::string(file.name);
        s.rule_text = std::string(file.text);
        set_host(s, s.rule.host, "rule " + s.rule_origin);
        out.push_back(std::move(s));
    }
    return out;
}

// Given hosts override the rule's host with the origin "given", and ids with no built-in source
// are ignored. Build defaults and environment settings play no part here.
SourceTable builtin_source_table(const std::map<int, std::string>& hosts) {
    std::vector<BookSource> sources = builtin_sources();
    for (BookSource& s : sources) {
        if (const auto it = hosts.find(s.id()); it != hosts.end()) {
            set_host(s, it->second, "given");
        }
    }
    return SourceTable(std::move(sources));
}

std::string user_rules_folder(const Getenv& getenv) {
    return config_home(getenv) + "/tovani/sources.d";
}

std::string sites_file_path(const Getenv& getenv) {
    return config_home(getenv) + "/tovani/sites.ini";
}

std::string legado_store_folder(const Getenv& getenv) {
    return config_home(getenv) + "/tovani/legado";
}

// Unlike the other paths, this one is under XDG_DATA_HOME, with the fallback HOME/.local/share.
std::string legado_cookie_file(const Getenv& getenv) {
    const char* xdg = env(getenv, "XDG_DATA_HOME");
    if (xdg && *xdg) {
        return std::string(xdg) + "/tovani/cookies.json";
    }
    const char* home = env(getenv, "HOME");
    return std::string(home ? home : "") + "/.local/share/tovani/cookies.json";
}

// The parent of the Legado store folder, so this resolves to CONFIG/tovani/logins.json.
std::string legado_login_file(const Getenv& getenv) {
    return (std::filesystem::path(legado_store_folder(getenv)).parent_path() / "logins.json")
        .string();
}

// The name falls back to the URL. The host is set straight from the URL, with the origin
// "bookSourceUrl", rather than through set_host.
BookSource legado_book_source(const std::shared_ptr<LegadoRuntime>& runtime,
                              const LegadoEntry& entry) {
    BookSource s;
    s.rule.id = entry.id;
    s.rule.name = entry.name.empty() ? entry.url : entry.name;
    s.rule.https = to_lower_text(std::string_view(entry.url).substr(0, 8)) == "https://";
    s.rule.host = url_host(entry.url, true);
    // Legado's own check searches 我的 when the source names no keyword.
    s.rule.probe_keyword = entry.check_key_word.empty() ? "我的" : entry.check_key_word;
    s.rule_origin = "Legado source " + entry.url;
    s.host = s.rule.host;
    s.host_origin = "bookSourceUrl";
    s.legado = std::make_shared<const LegadoBinding>(LegadoBinding{runtime, entry});
    return s;
}

// Leaves every other option at its default, so the Legado store is still read.
SourceTable load_source_table(const Getenv& getenv) {
    return load_source_table(SourceTableOptions{.getenv = getenv});
}

SourceTable load_source_table(const SourceTableOptions& options) {
    const Getenv& getenv = options.getenv;
    std::vector<std::string> problems;
    std::map<int, BookSource> by_id;
    // Built-ins go in first so that user rules with the same id, added below, overwrite them.
    for (BookSource& s : builtin_sources()) {
        by_id[s.id()] = std::move(s);
    }

    // The user's rules, in file-name order; a second file with the same id is refused.
    const std::filesystem::path folder = user_rules_folder(getenv);
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    // A missing or unreadable folder sets ec, so the loop never runs and no problem is recorded.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().extension() == ".toml" && !it->is_directory(ec)) {
            files.push_back(it->path());
        }
    }
    // Sorting by path decides duplicates: if "a.toml" and "b.toml" both declare id 3, a.toml is
    // kept and b.toml is reported.
    std::sort(files.begin(), files.end());
    std::map<int, std::string> user_ids;
    for (const std::filesystem::path& path : files) {
        std::string error;
        std::string text = read_small_file(path, error);
        if (!error.empty()) {
            problems.push_back(path.string() + ": " + error);
            continue;
        }
        // An empty file is no rule yet (say, the target of a shell redirection being written).
        if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
            continue;
        }
        RuleParse parse = parse_rule(text, path.string());
        if (!parse.rule) {
            add_problems(problems, parse.problems);
            continue;
        }
        const int id = parse.rule->id;
        // Only user files are checked against each other; replacing a built-in id is allowed.
        if (const auto seen = user_ids.find(id); seen != user_ids.end()) {
            problems.push_back(path.string() + ": id " + std::to_string(id) + " is already " +
                               "taken by " + seen->second + "; this file is left out");
            continue;
        }
        user_ids[id] = path.string();
        BookSource s;
        s.rule = std::move(*parse.rule);
        s.rule_origin = path.string();
        s.rule_text = std::move(text);
        by_id[id] = std::move(s);
    }

    const std::string ini_path = sites_file_path(getenv);
    IniHosts ini = read_sites_file(ini_path);
    // Sites-file problems follow the rule-file problems in the report.
    problems.insert(problems.end(), ini.problems.begin(), ini.problems.end());

    std::vector<BookSource> sources;
    // std::map iterates in ascending id, so `sources` comes out sorted. The environment wins, and
    // an empty variable counts as unset.
    for (auto& [id, s] : by_id) {
        const std::string var = "TOVANI_SITE_HOST_" + std::to_string(id);
        const char* from_env = env(getenv, var.c_str());
        if (from_env && *from_env) {
            set_host(s, trim(from_env), "environment " + var);
        } else if (const auto it = ini.hosts.find(id); it != ini.hosts.end()) {
            set_host(s, it->second, "sites file " + ini_path + " [hosts] " + std::to_string(id));
        } else if (s.is_builtin() && *build_hosts[id - 1] != '\0' &&
                   s.rule_origin.starts_with("built-in")) {
            set_host(s, build_hosts[id - 1], "build default");
        } else {
            // A rule with no host leaves this empty, which set_host reports as "no host is
            // configured".
            set_host(s, s.rule.host, "rule " + s.rule_origin);
        }
        sources.push_back(std::move(s));
    }
    // With Legado turned off, the table has no runtime and legado() returns null.
    if (!options.legado) {
        return SourceTable(std::move(sources), std::move(problems));
    }
    // Legado sources are appended after the sorted ones; the SourceTable constructor re-sorts the
    // whole list by id.
    auto runtime = add_stored_legado_sources(sources, options);
    for (const std::string& problem : runtime->store().problems()) {
        problems.push_back(problem);
    }
    return SourceTable(std::move(sources), std::move(problems), std::move(runtime));
}

// Each call makes a new runtime whose paths are derived from options.getenv. Disabled entries stay
// in its store but get no BookSource.
std::shared_ptr<LegadoRuntime> add_stored_legado_sources(std::vector<BookSource>& sources,
                                                         const SourceTableOptions& options) {
    auto runtime = std::make_shared<LegadoRuntime>(LegadoRuntimeOptions{
        .store_folder = legado_store_folder(options.getenv),
        .cookie_file = legado_cookie_file(options.getenv),
        .login_file = legado_login_file(options.getenv),
        .scripts = options.scripts,
        .transport = options.legado_transport,
        .observer = options.legado_observer,
    });
    for (const LegadoEntry& entry : runtime->store().entries()) {
        if (entry.enabled) {
            sources.push_back(legado_book_source(runtime, entry));
        }
    }
    return runtime;
}

// Examples: "example.org:8080" and "[::1]:80" pass. "::1" fails, because an unbracketed value is
// split at its first colon, leaving an empty name. "a.b:0" fails on the port.
bool is_valid_host(std::string_view value) {
    if (!value.empty() && value.front() == '[') {
        const auto close = value.find(']');
        // "[]" fails here, because valid_ipv6 rejects anything shorter than two characters.
        if (close == std::string_view::npos || !valid_ipv6(value.substr(1, close - 1))) {
            return false;
        }
        const std::string_view rest = value.substr(close + 1);
        return rest.empty() || (rest.front() == ':' && valid_port(rest.substr(1)));
    }
    std::string_view host = value;
    const auto colon = value.find(':');
    if (colon != std::string_view::npos) {
        host = value.substr(0, colon);
        if (!valid_port(value.substr(colon + 1))) {
            return false;
        }
    }
    return valid_name(host);
}

} // namespace tovani
