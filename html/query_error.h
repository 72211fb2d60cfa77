#pragma once
// The result of compiling a query (CSS selector or XPath): the compiled object or why not.

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace tovani::html {

/// Why a query does not compile: a message in English and the byte offset in the query.
struct QueryError {
    std::string message;
    std::size_t offset = 0;
};

template <class T> class Compiled {
public:
    Compiled(T value) : v_(std::move(value)) {}
    Compiled(QueryError error) : v_(std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    /// The compiled query; only when ok().
    const T& value() const& { return std::get<0>(v_); }
    T&& value() && { return std::get<0>(std::move(v_)); }
    const T& operator*() const& { return value(); }
    const T* operator->() const { return &value(); }
    /// Why not; only when !ok().
    const QueryError& error() const { return std::get<1>(v_); }

private:
    std::variant<T, QueryError> v_;
};

} // namespace tovani::html
