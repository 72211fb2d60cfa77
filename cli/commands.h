#pragma once
// The subcommands of `tovani`. Each returns its exit status.

#include <nlohmann/json.hpp>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "sources/outcome.h"
#include "sources/source_table.h"

namespace tovani::cli {

struct CommandOptions {
    std::string source_text; ///< --source as given
    int source = 0;          ///< parsed from source_text
    bool all = false;        ///< search --all
    bool json = false;
    std::string keyword; ///< UTF-8, as typed
    std::string link;
    std::string name;   ///< UTF-8
    std::string author; ///< UTF-8
    bool nbsp_always = false;
    int threads = 15;
    bool merge = false;
    bool no_merge = false;
    std::string out; ///< UTF-8 folder
    int export_id = 0;
    std::vector<std::string> formats; ///< download --format
    std::string encoding = "gbk";     ///< download --encoding
    std::string convert;              ///< download --convert
    bool update_all = false;
    bool shelf_check = false;       ///< shelf --check
    std::vector<std::string> names; ///< update NAME...
    bool stream = false;            ///< search --stream: JSON lines as each source answers
    std::string entry;              ///< explore ENTRY: a category's number or title
    int page = 1;                   ///< explore --page
    std::string input;              ///< sources import FILE|URL
    std::string book;               ///< read --book: the chapter's book
    std::vector<std::string> ids;   ///< sources export|enable|disable|remove ID...
    bool logout = false;            ///< login --logout
};

struct Io {
    std::ostream& out;
    std::ostream& err;
};

/// The exit status that tells what `outcome` was.
int exit_status(const Outcome& outcome);

/// The status of a command with several results: a site that failed (3) outweighs a page that
/// does not fit its rule (4), which outweighs nothing found (1), which outweighs success.
int worse_status(int a, int b);

/// Parses a source number: 1 to max_source_id (rule files) or from first_legado_id (imported
/// Legado sources). Empty when it is one, else what is wrong with `text`.
std::string parse_source_number(std::string_view text, int& id);

/// Loads the book sources, printing what was wrong with any rule file, the sites file or the
/// Legado store. `observer`, when given, sees every step the Legado sources take.
SourceTable load_sources(Io io, legado::TraceObserver* observer = nullptr);

/// The source `o.source`, or null after telling the user there is no usable one of that id.
const BookSource* pick_source(const SourceTable& table, const CommandOptions& o, Io io);

/// A search row as JSON: number, name, author, link, kind, last_chapter, intro, cover_url,
/// word_count.
nlohmann::json search_row_json(const SearchHit& hit);

/// Reports a failure of `source` on stderr and gives its exit status.
int report_failure(Io io, const BookSource& source, const Outcome& outcome);

int search_command(const CommandOptions& o, Io io);
int chapters_command(const CommandOptions& o, Io io);
int details_command(const CommandOptions& o, Io io);
int read_command(const CommandOptions& o, Io io);
int download_command(const CommandOptions& o, Io io);
int sites_command(const CommandOptions& o, Io io);
int sources_command(const CommandOptions& o, Io io);
int doctor_command(const CommandOptions& o, Io io);
int shelf_command(const CommandOptions& o, Io io);
int update_command(const CommandOptions& o, Io io);
int sources_import_command(const CommandOptions& o, Io io);
int sources_export_command(const CommandOptions& o, Io io);
int sources_enable_command(const CommandOptions& o, Io io, bool enabled);
/// sources trust|distrust ID...: an imported source's site certificate taken as it is, or
/// checked again.
int sources_trust_command(const CommandOptions& o, Io io, bool trust);
int sources_remove_command(const CommandOptions& o, Io io);
int explore_command(const CommandOptions& o, Io io);
int debug_command(const CommandOptions& o, Io io);
int login_command(const CommandOptions& o, Io io);

} // namespace tovani::cli
