// `tovani doctor`: every source (or one) searched, listed and read, concurrently; one row each.

#include <nlohmann/json.hpp>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/table.h"
#include "sources/health_check.h"
#include "text/encoding.h"

namespace tovani::cli {
namespace {

// A skipped step shows just "skipped" with no time. The others show step_text followed by the
// elapsed milliseconds, for example "ok (842 ms)".
std::string with_time(const HealthStep& step) {
    if (step.state == StepState::skipped) {
        return "skipped";
    }
    return step_text(step) + " (" + std::to_string(step.elapsed.count()) + " ms)";
}

} // namespace

// A source number of 0 means no --source was given, so every source in the table is checked.
// Otherwise only the one pick_source accepts is checked, and a bad number ends with exit_usage
// before any check runs.
int doctor_command(const CommandOptions& o, Io io) {
    const SourceTable table = load_sources(io);
    std::vector<const BookSource*> sources;
    if (o.source != 0) {
        const BookSource* one = pick_source(table, o, io);
        if (!one) {
            return exit_usage;
        }
        sources.push_back(one);
    } else {
        for (const BookSource& s : table.sources()) {
            sources.push_back(&s);
        }
    }
    const std::vector<HealthReport> reports = check_sources_health(sources, o.keyword);
    // Any site that failed makes it 3; else any page that does not fit its rule 4; else a
    // keyword no site has 1.
    int status = exit_ok;
    for (const HealthReport& r : reports) {
        // Only failed steps affect the status; passed and skipped steps leave it as it is. For
        // example, one source whose search fails (3) and another whose chapters do not fit (4)
        // give 3.
        for (const HealthStep* step : {&r.search, &r.chapters, &r.text}) {
            if (step->state == StepState::failed) {
                status = worse_status(status, exit_status(step->outcome));
            }
        }
    }
    if (o.json) {
        nlohmann::json rows = nlohmann::json::array();
        for (const HealthReport& r : reports) {
            // The result of find is dereferenced unchecked, so each report must name a source in
            // this table.
            rows.push_back({{"source", r.source},
                            {"name", table.find(r.source)->rule.name},
                            {"search", step_text(r.search)},
                            {"chapters", step_text(r.chapters)},
                            {"text", step_text(r.text)},
                            {"ms", r.elapsed.count()}});
        }
        // Both output forms return the same status.
        io.out << rows.dump(2) << "\n";
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const HealthReport& r : reports) {
            const BookSource& s = *table.find(r.source);
            rows.push_back({std::to_string(r.source), source_label(s), s.host, with_time(r.search),
                            with_time(r.chapters), with_time(r.text)});
        }
        print_table(io.out, {"书源", "名称", "主机", "搜索", "章节", "正文"}, rows);
    }
    return status;
}

} // namespace tovani::cli
