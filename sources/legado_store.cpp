/*
 * Keeps the user's imported Legado sources in one folder as an index (numbers and per-source
 * metadata) and a sources.json holding one compact JSON object per line in id order. The
 * constructor reads the index, or numbers a sources.json found without one. Each source's JSON is
 * loaded lazily by read_sources_locked on the first call that needs it. Every change runs under
 * mutex_, edits slots_ and numbers_, then rewrites both files through save_locked, and rolls
 * memory back when a write fails. slots_ stays sorted by id, which import's binary search and the
 * positional matching of sources.json lines rely on.
 */
#include "sources/legado_store.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unordered_map>

#include "legado/import.h"
#include "legado/source.h"
#include "store/file_io.h"

namespace tovani {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* index_name = "/index.json";
constexpr const char* sources_name = "/sources.json";

// Indent -1 puts the whole object on one line, as sources.json needs; the replace handler swaps
// invalid UTF-8 for U+FFFD instead of throwing.
std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Kinds are stored by name so runnable and problem_texts can compare against "JavaScript" after a
// reload.
std::vector<StoredProblem> stored_problems(const legado::Source& source) {
    std::vector<StoredProblem> out;
    for (const legado::Problem& p : source.problems) {
        out.push_back({legado::problem_kind_name(p.kind), p.text(), p.blocking});
    }
    return out;
}

// verify_tls keeps its default true here, since it is not part of the Legado JSON.
LegadoEntry entry_of(const legado::Source& source, int id) {
    return {.id = id,
            .url = source.fields.url,
            .name = source.fields.name,
            .group = source.fields.group,
            .check_key_word = source.fields.search.check_key_word,
            .enabled = source.fields.enabled,
            .problems = stored_problems(source)};
}

// The object lines of sources.json: one per line between "[" and "]", a trailing comma each.
std::vector<std::string> object_lines(const std::string& text) {
    // Example: "[\n{\"a\":1},\r\n{\"b\":2}\n]\n" yields the two objects; the bracket lines and
    // blank lines do not start with '{' and are dropped.
    std::vector<std::string> out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string_view line(text.data() + at, end - at);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == ',')) {
            line.remove_suffix(1);
        }
        if (!line.empty() && line.front() == '{') {
            out.emplace_back(line);
        }
        // After the last line this passes text.size() and ends the loop.
        at = end + 1;
    }
    return out;
}

// A failed append only stops further appends; whether the file is replaced rests on commit alone.
bool write_whole(const std::string& path, const std::vector<std::string_view>& pieces,
                 std::string& error) {
    AtomicFileWriter writer(path);
    for (std::string_view piece : pieces) {
        if (!writer.append(piece)) {
            break;
        }
    }
    if (!writer.commit()) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

} // namespace

bool LegadoEntry::runnable(bool scripts_available) const {
    // Example: a blocking JavaScript problem makes this false without scripts and true with them;
    // a blocking "login" problem makes it false either way.
    return std::none_of(problems.begin(), problems.end(), [&](const StoredProblem& p) {
        return p.blocking && !(scripts_available && p.kind == "JavaScript");
    });
}

std::vector<std::string> LegadoEntry::problem_texts(bool scripts_available) const {
    std::vector<std::string> out;
    for (const StoredProblem& p : problems) {
        // Unlike runnable, non-blocking problems are listed too.
        if (!(scripts_available && p.kind == "JavaScript")) {
            out.push_back(p.text);
        }
    }
    return out;
}

LegadoStore::LegadoStore(std::string folder) : folder_(std::move(folder)) {
    // Only the index is read here; rules stay on disk until a call needs them.
    read_index();
}

// Expects slots_, numbers_ and next_number_ at their initial values; import's rollback resets them
// before calling this again.
void LegadoStore::read_index() {
    std::string text;
    const std::string path = folder_ + index_name;
    if (!read_file(path, text)) {
        problems_.push_back(path + ": cannot be read");
        return;
    }
    if (text.empty()) {
        // No index: a sources.json alone (copied in by hand) is read whole and numbered.
        std::string sources;
        // Setting sources_read_ keeps read_sources_locked from reading the file again; sources are
        // numbered in file order from 101, and nothing is written until the first save.
        if (read_file(folder_ + sources_name, sources) && !sources.empty()) {
            sources_read_ = true;
            const legado::ImportResult result = legado::import_collection(sources);
            for (const auto& source : result.sources) {
                const int id = next_number_++;
                numbers_[source->fields.url] = id;
                slots_.push_back({entry_of(*source, id), source->original_json});
            }
        }
        return;
    }
    // Parsing without exceptions turns broken JSON into a discarded value, which the object check
    // rejects.
    const Json index = Json::parse(text, nullptr, false);
    if (!index.is_object()) {
        problems_.push_back(path + ": not JSON; the Legado sources are not loaded");
        return;
    }
    if (auto n = index.find("next_number"); n != index.end() && n->is_number_integer()) {
        // Never below 101: a stored 50 becomes 101.
        next_number_ = std::max(first_legado_id, n->get<int>());
    }
    if (auto numbers = index.find("numbers"); numbers != index.end() && numbers->is_object()) {
        for (const auto& [url, id] : numbers->items()) {
            if (id.is_number_integer()) {
                numbers_[url] = id.get<int>();
                // Keeps next_number_ above every known number, so a removed source's number is not
                // handed out again: numbers 101 and 140 with a stored 120 give 141.
                next_number_ = std::max(next_number_, id.get<int>() + 1);
            }
        }
    }
    const Json* list = nullptr;
    if (auto s = index.find("sources"); s != index.end() && s->is_array()) {
        list = &*s;
    }
    // A missing or non-array "sources" iterates an empty array.
    for (const Json& item : list ? *list : Json::array()) {
        if (!item.is_object()) {
            continue;
        }
        LegadoEntry e;
        e.id = item.value("id", 0);
        e.url = item.value("url", "");
        e.name = item.value("name", "");
        e.group = item.value("group", "");
        e.check_key_word = item.value("check_key_word", "");
        e.enabled = item.value("enabled", true);
        e.verify_tls = item.value("verify_tls", true);
        if (auto ps = item.find("problems"); ps != item.end() && ps->is_array()) {
            for (const Json& p : *ps) {
                if (p.is_object()) {
                    e.problems.push_back(
                        {p.value("kind", ""), p.value("text", ""), p.value("blocking", true)});
                }
            }
        }
        // Entries numbered below 101 or without a url are dropped; their json stays empty until
        // sources.json is read.
        if (e.id >= first_legado_id && !e.url.empty()) {
            numbers_[e.url] = e.id;
            slots_.push_back({std::move(e), {}});
        }
    }
    // Sorted so that slot i matches line i of sources.json, which save_locked writes in this
    // order.
    std::sort(slots_.begin(), slots_.end(),
              [](const Slot& a, const Slot& b) { return a.entry.id < b.entry.id; });
}

// Caller holds mutex_. The flag is set before reading so a failed read is reported once and not
// retried.
void LegadoStore::read_sources_locked() const {
    if (sources_read_) {
        return;
    }
    sources_read_ = true;
    std::string text;
    const std::string path = folder_ + sources_name;
    if (!read_file(path, text)) {
        problems_.push_back(path + ": cannot be read");
        return;
    }
    std::vector<std::string> lines = object_lines(text);
    // Equal counts mean the layout save_locked writes: line i belongs to slot i. A hand-added
    // fourth source against three slots falls to the collection read below.
    if (lines.size() == slots_.size()) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            slots_[i].json = std::move(lines[i]);
        }
        return;
    }
    // Not the layout this store writes (edited by hand): read it as a collection and match
    // its sources to the index by bookSourceUrl.
    const legado::ImportResult result = legado::import_collection(text);
    std::unordered_map<std::string, std::string> by_url;
    for (const auto& source : result.sources) {
        by_url[source->fields.url] = source->original_json;
    }
    // A source whose url the index lacks is not added, and a slot with no matching source keeps an
    // empty json.
    for (const Slot& slot : slots_) {
        if (auto it = by_url.find(slot.entry.url); it != by_url.end()) {
            slot.json = std::move(it->second);
        }
    }
    problems_.push_back(path + ": not as this program writes it; read as a collection");
}

std::vector<LegadoEntry> LegadoStore::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<LegadoEntry> out;
    out.reserve(slots_.size());
    for (const Slot& slot : slots_) {
        out.push_back(slot.entry);
    }
    return out;
}

std::optional<LegadoEntry> LegadoStore::find(int id) const {
    std::lock_guard lock(mutex_);
    for (const Slot& slot : slots_) {
        if (slot.entry.id == id) {
            return slot.entry;
        }
    }
    return std::nullopt;
}

int LegadoStore::number_of(std::string_view url) const {
    std::lock_guard lock(mutex_);
    // numbers_ uses std::less<>, so the string_view looks up without building a string; removed
    // sources still have their numbers here.
    const auto it = numbers_.find(url);
    return it == numbers_.end() ? 0 : it->second;
}

std::vector<std::string> LegadoStore::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

std::string LegadoStore::source_json(int id) const {
    std::lock_guard lock(mutex_);
    // Returns empty for an unknown id and for a slot whose JSON was not found in sources.json.
    read_sources_locked();
    for (const Slot& slot : slots_) {
        if (slot.entry.id == id) {
            return slot.json;
        }
    }
    return {};
}

// Caller holds mutex_ and has called read_sources_locked, so each slot's json is loaded before
// sources.json is rewritten from it.
bool LegadoStore::save_locked(std::string& error) {
    if (!create_directory(folder_)) {
        error = "cannot make the folder " + folder_;
        return false;
    }
    Json index = Json::object();
    index["next_number"] = next_number_;
    Json numbers = Json::object();
    for (const auto& [url, id] : numbers_) {
        numbers[url] = id;
    }
    index["numbers"] = std::move(numbers);
    Json list = Json::array();
    for (const Slot& slot : slots_) {
        const LegadoEntry& e = slot.entry;
        Json problems = Json::array();
        for (const StoredProblem& p : e.problems) {
            problems.push_back({{"kind", p.kind}, {"text", p.text}, {"blocking", p.blocking}});
        }
        list.push_back({{"id", e.id},
                        {"url", e.url},
                        {"name", e.name},
                        {"group", e.group},
                        {"check_key_word", e.check_key_word},
                        {"enabled", e.enabled},
                        {"verify_tls", e.verify_tls},
                        {"problems", std::move(problems)}});
    }
    index["sources"] = std::move(list);

    // The sources first: an index that names a source sources.json lacks would lose it, while
    // a source the old index lacks is only numbered again.
    std::vector<std::string_view> pieces{"[\n"};
    // The pieces are views into the slots' json strings; slots_ must not change until both files
    // are written.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
        pieces.push_back(slots_[i].json);
        // A comma after every object but the last, the form object_lines strips back off.
        pieces.push_back(i + 1 < slots_.size() ? ",\n" : "\n");
    }
    pieces.push_back("]\n");
    const std::string index_text = index.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
    // If sources.json cannot be written, the index is not attempted.
    return write_whole(folder_ + sources_name, pieces, error) &&
           write_whole(folder_ + index_name, {index_text}, error);
}

LegadoImportReport LegadoStore::import(std::string_view input, legado::Transport* transport) {
    LegadoImportReport report;
    // Parsing and any fetching through `transport` happen before the lock is taken;
    // scripts_available is false so problems are recorded as without a script engine.
    legado::ImportResult result =
        legado::import_collection(input, {.transport = transport, .scripts_available = false});
    if (!result.ok()) {
        report.error = result.error;
        return report;
    }
    std::lock_guard lock(mutex_);
    read_sources_locked();
    for (const auto& source : result.sources) {
        const std::string& url = source->fields.url;
        int id = 0;
        // A known url, including one of a removed source, keeps its earlier number.
        if (const auto it = numbers_.find(url); it != numbers_.end()) {
            id = it->second;
        } else {
            id = next_number_++;
            numbers_[url] = id;
        }
        LegadoImportReport::Row row{.entry = entry_of(*source, id), .imported = true};
        // Binary search relies on slots_ being sorted by id: a fresh number lands at the end, a
        // returning removed number back in its place.
        const auto at = std::lower_bound(slots_.begin(), slots_.end(), id,
                                         [](const Slot& s, int v) { return s.entry.id < v; });
        if (at != slots_.end() && at->entry.id == id) {
            // Same id means same url, so the stored source is overwritten under its number.
            row.replaced = true;
            *at = {row.entry, source->original_json};
        } else {
            slots_.insert(at, Slot{row.entry, source->original_json});
        }
        report.rows.push_back(std::move(row));
    }
    for (const legado::SkippedEntry& skipped : result.skipped) {
        report.rows.push_back(
            {.imported = false,
             .skip_reason = "entry " + std::to_string(skipped.index + 1) + ": " + skipped.reason});
    }
    std::string error;
    // Nothing is written when the input had no usable source.
    if (!result.sources.empty() && !save_locked(error)) {
        // The files are as they were: so is the store, read again.
        slots_.clear();
        numbers_.clear();
        next_number_ = first_legado_id;
        sources_read_ = false;
        read_index();
        report.error = error;
        report.rows.clear();
    }
    return report;
}

bool LegadoStore::change_slot(int id, std::string& error,
                              const std::function<void(Slot&)>& change) {
    std::lock_guard lock(mutex_);
    read_sources_locked();
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [id](const Slot& s) { return s.entry.id == id; });
    if (it == slots_.end()) {
        error = "there is no Legado source " + std::to_string(id);
        return false;
    }
    // A copy of the whole slot, so both the entry and the JSON can be put back.
    const Slot before = *it;
    change(*it);
    if (!save_locked(error)) {
        *it = before; // the files are as they were
        return false;
    }
    return true;
}

bool LegadoStore::set_enabled(int id, bool enabled, std::string& error) {
    return change_slot(id, error, [enabled](Slot& slot) {
        // The enabled key is written into the stored JSON too, so sources.json carries the user's
        // choice; JSON that does not parse as an object (an empty one included) is left unchanged
        // and only the entry changes.
        Json object = Json::parse(slot.json, nullptr, false);
        if (object.is_object()) {
            object["enabled"] = enabled;
            slot.json = compact(object);
        }
        slot.entry.enabled = enabled;
    });
}

bool LegadoStore::set_verify_tls(int id, bool verify, std::string& error) {
    // Only the index holds this flag; the source JSON is rewritten unchanged.
    return change_slot(id, error, [verify](Slot& slot) { slot.entry.verify_tls = verify; });
}

// numbers_ is left untouched, so the url keeps its number and number_of still finds it.
bool LegadoStore::remove(int id, std::string& error) {
    std::lock_guard lock(mutex_);
    read_sources_locked();
    const auto it = std::find_if(slots_.begin(), slots_.end(),
                                 [id](const Slot& s) { return s.entry.id == id; });
    if (it == slots_.end()) {
        error = "there is no Legado source " + std::to_string(id);
        return false;
    }
    const Slot before = *it;
    const auto at = slots_.erase(it);
    if (!save_locked(error)) {
        // Reinserting at the erase position keeps slots_ in id order.
        slots_.insert(at, before);
        return false;
    }
    return true;
}

} // namespace tovani
