#pragma once
// One Legado book source as data: its fields after the import's coercions, its rule sections,
// and the original JSON object it came from (unknown keys included) for export.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tovani::legado {

/// ruleSearch, and ruleExplore (which has no checkKeyWord).
struct ListRules {
    std::string check_key_word{};
    std::string book_list{};
    std::string name{};
    std::string author{};
    std::string intro{};
    std::string kind{};
    std::string last_chapter{};
    std::string update_time{}; ///< never read
    std::string book_url{};
    std::string cover_url{};
    std::string word_count{};
};

struct BookInfoRules {
    std::string init{};
    std::string name{};
    std::string author{};
    std::string intro{};
    std::string kind{};
    std::string last_chapter{};
    std::string update_time{}; ///< never read
    std::string cover_url{};
    std::string toc_url{};
    std::string word_count{};
    std::string can_rename{}; ///< its value is never evaluated: non-blank allows renaming
    std::string download_urls{};
};

struct TocRules {
    std::string pre_update_js{};
    std::string chapter_list{};
    std::string chapter_name{};
    std::string chapter_url{};
    std::string format_js{};
    std::string is_volume{};
    std::string is_vip{};
    std::string is_pay{};
    std::string update_time{};
    std::string next_toc_url{};
};

struct ContentRules {
    std::string content{};
    std::string title{};
    std::string next_content_url{};
    std::string web_js{};
    std::string source_regex{};
    std::string replace_regex{};
    std::string image_style{};
    std::string image_decode{};
    std::string pay_action{};
};

/// The fields of a source, named after their JSON keys. Strings are UTF-8.
struct BookSource {
    std::string url{}; ///< bookSourceUrl: the key, an exact string
    std::string name{};
    std::string group{};
    std::string comment{};
    std::string variable_comment{};
    int type = 0; ///< bookSourceType: 0 text, 1 audio, 2 image, 3 file download
    int custom_order = 0;
    int weight = 0;
    std::int64_t respond_time = 180000;
    std::int64_t last_update_time = 0;
    bool enabled = true;
    bool enabled_explore = true;
    bool enabled_cookie_jar = true;
    std::string header{};
    std::string concurrent_rate{};
    std::string js_lib{};
    std::string login_url{};
    std::string login_ui{};
    std::string login_check_js{};
    std::string cover_decode_js{};
    std::string search_url{};
    std::string explore_url{};
    std::string book_url_pattern{};
    ListRules search{};
    ListRules explore{};
    BookInfoRules info{};
    TocRules toc{};
    ContentRules content{};
};

/// What kind of construct cannot run in this build, or is wrong.
enum class ProblemKind {
    javascript, ///< "JavaScript": needs the script engine, which this build lacks
    web_view,   ///< "webView": needs a browser
    login,      ///< "login": the source logs in through a page or a script
    font,       ///< "font": font de-obfuscation
    captcha,    ///< "captcha": a human reads a picture
    browser,    ///< "browser": a human passes an anti-bot page
    proxy,      ///< "proxy": a proxy header; we do not proxy
    bad_rule,   ///< "rule": a rule that does not compile
    bad_field,  ///< "field": a value of the wrong type, ignored
    missing,    ///< "missing": a rule every reader needs is empty
    not_text,   ///< "not text": an audio, image or download source
};

/// The kind's name as problems print it ("JavaScript", "webView", ...).
const char* problem_kind_name(ProblemKind kind);

/// One construct that cannot run here, or a mistake of the source.
struct Problem {
    ProblemKind kind = ProblemKind::bad_rule;
    std::string field{};  ///< where: "searchUrl", "ruleToc.chapterList", "header"
    std::string detail{}; ///< what: the compile error, the script function named
    /// True when the construct is in search, book info, TOC or content, so the source cannot
    /// be read; false for explore, login and metadata.
    bool blocking = true;

    /// "JavaScript in ruleToc.chapterName", "rule in ruleSearch.name: <detail>".
    std::string text() const;
    bool operator==(const Problem&) const = default;
};

struct SourcePrograms; // the compiled rules (rule_program.h)

/// An imported source: immutable once built, shared between threads by shared_ptr<const>.
struct Source {
    BookSource fields{};
    /// The object as imported, as compact JSON: unknown keys are kept for export.
    std::string original_json{};
    std::vector<Problem> problems{};
    /// Search, book info, TOC and content can all run in this build.
    bool runnable = false;

    /// The compiled rules. Import compiles them to find their problems and lets them go (a
    /// collection of thousands of sources would hold tens of KB of programs for each); they are
    /// compiled again on first use and kept. Thread-safe.
    const SourcePrograms& compiled() const;

    /// bookSourceName, or bookSourceUrl when the name is blank.
    const std::string& label() const { return fields.name.empty() ? fields.url : fields.name; }

private:
    mutable std::once_flag compile_once_;
    mutable std::shared_ptr<const SourcePrograms> programs_;
};

/// Splits bookSourceGroup at "," ";" "，" "；", trimmed, empties dropped.
std::vector<std::string> source_groups(std::string_view group);

} // namespace tovani::legado
