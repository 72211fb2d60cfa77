#pragma once
// A Transport for tests: answers from a table of URL -> response (or failure), records every
// request exactly as the engine built it, and fails an unknown URL as unreachable.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "legado/transport.h"

namespace tovani::legado::test {

class ScriptedTransport : public Transport {
public:
    using Handler = std::function<TransportResult(const Request&)>;

    /// A 200 page for `url`; `final_url` is the address after redirects (default `url`).
    void page(std::string url, std::string body,
              HeaderList headers = {{"Content-Type", "text/html"}}, std::string final_url = {},
              int status = 200);
    void fail(std::string url, TransportFailureKind kind, std::string detail = "scripted");
    void handle(std::string url, Handler handler);

    TransportResult send(const Request& request) override;

    std::vector<Request> requests() const;
    std::vector<std::string> urls() const;
    void clear_requests();

private:
    mutable std::mutex mutex_;
    std::map<std::string, Handler> handlers_;
    std::vector<Request> requests_;
};

} // namespace tovani::legado::test
