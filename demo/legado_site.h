#pragma once
// The demo library's Legado site on loopback: the pages of demo/legado_pages.h, which the
// sources of docs/legado/demo-sources.json read (they name the default port; a site on another
// port is reached by rewriting "127.0.0.1:18090" in the collection).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "demo/demo_library.h"

namespace tovani::demo {

struct LegadoSiteOptions {
    bool free_port = false; ///< else legado_default_port
    std::string address = "127.0.0.1";
    LibraryOptions library{};
    std::chrono::milliseconds latency{0}; ///< before every answer
};

class LegadoSite {
public:
    /// Null when it cannot listen; `error` then says why.
    static std::unique_ptr<LegadoSite> start(const LegadoSiteOptions& options,
                                             std::string* error = nullptr);
    ~LegadoSite(); ///< stops listening and waits for the answers in hand
    LegadoSite(const LegadoSite&) = delete;
    LegadoSite& operator=(const LegadoSite&) = delete;

    int port() const;
    /// "http://127.0.0.1:PORT", without a trailing slash.
    std::string root() const;
    const DemoLibrary& library() const;
    /// Requests answered so far.
    std::uint64_t requests() const;

    struct Impl;

private:
    explicit LegadoSite(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

/// `collection` (the text of docs/legado/demo-sources.json) with its sources pointed at `root`.
std::string legado_collection_at(std::string collection, std::string_view root);

} // namespace tovani::demo
