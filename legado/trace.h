#pragma once
// The debug trace of an operation (for `tovani debug --source ID KEYWORD`): every step's URL,
// request, status, counts and first values, and each script step's input and output.

#include <cstddef>
#include <string>
#include <vector>

#include "legado/transport.h"

namespace tovani::legado {

struct TraceEvent {
    enum class Kind {
        request,  ///< a request about to be sent: method, url, headers, body
        response, ///< its answer: status, url (final), detail (bytes, charset)
        list,     ///< a list rule's result: field, count, first values
        value,    ///< a field's value: field, values (first ones)
        script,   ///< a script ran: field, detail (code), values[0] input, values[1] output
        note,     ///< anything else worth seeing: detail
        failure,  ///< the operation failed: detail
    };
    Kind kind = Kind::note;
    std::string step{};  ///< "search", "TOC page 2", ...
    std::string field{}; ///< the rule field, when one is concerned
    std::string method{};
    std::string url{};
    HeaderList headers{};
    std::string body{};
    int status = 0;
    std::size_t count = 0;
    std::vector<std::string> values{};
    std::string detail{};
};

/// Receives trace events; called on the threads that run the operation (parallel pages call
/// it from several threads, so implementations must be thread-safe).
class TraceObserver {
public:
    virtual ~TraceObserver() = default;
    virtual void on_event(const TraceEvent& event) = 0;
};

} // namespace tovani::legado
