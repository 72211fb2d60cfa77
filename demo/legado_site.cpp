/*
 * Serves the Legado pages over HTTP on a background thread. start builds an Impl that owns the
 * options, its own DemoLibrary and an httplib server, binds the port, runs listen_after_bind on a
 * thread, and waits until the server is running. Every GET or POST then goes through Impl::handle.
 * handle splits the target into path and query, passes the method, body and Authorization header
 * to legado_page, and copies that answer's status, type and body into the response. The destructor
 * stops the server before joining the thread. legado_collection_at points a collection's links at
 * another root.
 */
#include "demo/legado_site.h"

#include <thread>

#include <httplib.h>

#include "demo/legado_pages.h"

namespace tovani::demo {

// The handler lambda keeps a reference to this object. That reference stays valid because only the
// unique_ptr moves into LegadoSite, never the Impl itself.
struct LegadoSite::Impl {
    LegadoSiteOptions options;
    DemoLibrary library;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Raised from httplib's worker threads, so it is atomic.
    std::atomic<std::uint64_t> requests{0};
    // Set by the listening thread when listen_after_bind returns. This lets start stop waiting
    // even when listening ends without the server ever running.
    std::atomic<bool> listen_returned{false};

    explicit Impl(const LegadoSiteOptions& o) : options(o), library(o.library) {}

    void handle(const httplib::Request& req, httplib::Response& res) {
        // Counted before the latency sleep, so requests() already includes answers that are still
        // being held back.
        ++requests;
        if (options.latency.count() > 0) {
            std::this_thread::sleep_for(options.latency);
        }
        // The raw target is split at its first '?': "/j/search?key=x" gives path "/j/search" and
        // query "key=x". Without a '?', substr(0, npos) keeps the whole target and the query stays
        // empty. Neither part is decoded.
        const auto qmark = req.target.find('?');
        const LegadoRequest request{
            .method = req.method,
            .path = req.target.substr(0, qmark),
            .query = qmark == std::string::npos ? std::string() : req.target.substr(qmark + 1),
            .body = req.body,
            .authorization = req.get_header_value("Authorization")};
        const LegadoAnswer answer = legado_page(library, request);
        res.status = answer.status;
        res.set_content(answer.body, answer.content_type);
    }
};

LegadoSite::LegadoSite(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// listen_after_bind blocks until stop is called, so joining first would never return.
LegadoSite::~LegadoSite() {
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

std::unique_ptr<LegadoSite> LegadoSite::start(const LegadoSiteOptions& options,
                                              std::string* error) {
    auto impl = std::make_unique<Impl>(options);
    Impl& site = *impl;
    site.server.set_tcp_nodelay(true);
    // A keep-alive connection holds its worker until it ends: many workers, short waits, so
    // idle connections of earlier clients never hold up a new one.
    site.server.new_task_queue = [] { return new httplib::ThreadPool(256); };
    // Idle keep-alive connections are closed after one second, freeing their workers.
    site.server.set_keep_alive_timeout(1);
    // Routes rather than a pre-routing handler: only routes get a POST's body.
    const auto handler = [&site](const httplib::Request& req, httplib::Response& res) {
        site.handle(req, res);
    };
    // The ".*" patterns match every path, so legado_page alone decides every answer, including its
    // 404s.
    site.server.Get(".*", handler);
    site.server.Post(".*", handler);
    if (options.free_port) {
        // bind_to_any_port returns the port it got, or a negative value on failure. The fixed-port
        // branch maps its bool result the same way, so the check below covers both branches.
        site.port = site.server.bind_to_any_port(options.address);
    } else {
        site.port = site.server.bind_to_port(options.address, legado_default_port)
                        ? legado_default_port
                        : -1;
    }
    if (site.port <= 0) {
        if (error) {
            *error =
                "cannot listen for the Legado site on " + options.address +
                (options.free_port ? std::string() : ":" + std::to_string(legado_default_port));
        }
        return nullptr;
    }
    // The thread refers to site, which lives until the destructor has joined this thread.
    site.thread = std::thread([&site] {
        site.server.listen_after_bind();
        site.listen_returned = true;
    });
    // stop() does nothing to a server that is not running yet, which would then never end.
    while (!site.server.is_running() && !site.listen_returned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::unique_ptr<LegadoSite>(new LegadoSite(std::move(impl)));
}

int LegadoSite::port() const {
    return impl_->port;
}

std::string LegadoSite::root() const {
    return "http://" + impl_->options.address + ":" + std::to_string(impl_->port);
}

const DemoLibrary& LegadoSite::library() const {
    return impl_->library;
}

std::uint64_t LegadoSite::requests() const {
    return impl_->requests.load();
}

std::string legado_collection_at(std::string collection, std::string_view root) {
    const std::string from = "http://127.0.0.1:" + std::to_string(legado_default_port);
    for (std::size_t at = 0; (at = collection.find(from, at)) != std::string::npos;) {
        collection.replace(at, from.size(), root);
        at += root.size();
    }
    return collection;
}

} // namespace tovani::demo
