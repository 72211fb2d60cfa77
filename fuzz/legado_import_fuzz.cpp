// The Legado importer on any bytes: it never crashes; every source it keeps has a key and its
// problems named; what it exports reads back as the same sources.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "legado/import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tovani::legado;
    if (size > 1 << 20) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ImportResult result = import_collection(text);
    if (!result.ok()) {
        FUZZ_CHECK(result.sources.empty());
        return 0;
    }
    for (const auto& source : result.sources) {
        FUZZ_CHECK(!source->fields.url.empty());
        for (const Problem& problem : source->problems) {
            FUZZ_CHECK(!problem.text().empty());
        }
        (void)source->compiled();
    }
    const std::string exported = export_sources(result.sources);
    const ImportResult again = import_collection(exported);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again.sources.size() == result.sources.size());
    for (std::size_t i = 0; i < again.sources.size(); ++i) {
        FUZZ_CHECK(again.sources[i]->fields.url == result.sources[i]->fields.url);
    }
    return 0;
}
