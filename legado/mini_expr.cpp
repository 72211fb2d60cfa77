/*
 * Evaluates the small `{{expr}}` language of URL templates by recursive descent over the text. One
 * parser serves both entry points: mini_expr_supported runs it with no values to check the grammar
 * only, and eval_mini_expr runs it with the given key and page and prints the result. Each value
 * is either a double or a string. `+` concatenates when either side is a string, and every other
 * operator converts both sides to numbers first. text_of and number_of convert between the two
 * kinds, and js_number_text prints numbers.
 */
#include "legado/mini_expr.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <variant>

namespace tovani::legado {

namespace {

using Value = std::variant<double, std::string>;

} // namespace

std::string js_number_text(double d) {
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "Infinity" : "-Infinity";
    }
    if (d == std::floor(d) && std::fabs(d) < 1e21) {
        char buffer[32];
        auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(d));
        return std::string(buffer, end);
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, end);
}

namespace {

std::string text_of(const Value& v) {
    if (const double* d = std::get_if<double>(&v)) {
        return js_number_text(*d);
    }
    return std::get<std::string>(v);
}

// A string converts only when from_chars consumes all of it. "12" gives 12, while "12ab", " 12" or
// an empty string give NaN, and so does a leading '+', which from_chars does not accept.
double number_of(const Value& v) {
    if (const double* d = std::get_if<double>(&v)) {
        return *d;
    }
    const std::string& s = std::get<std::string>(v);
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    return ec == std::errc() && end == s.data() + s.size() && !s.empty() ? d : NAN;
}

// Recursive descent; `values` null only checks the grammar.
class Parser {
public:
    Parser(std::string_view text, const MiniExprValues* values) : text_(text), values_(values) {}

    // Succeeds only when the whole text is consumed, so text with a trailing unmatched ")" fails
    // even though the part before it parses.
    std::optional<Value> parse() {
        auto v = sum();
        skip();
        if (!v || pos_ != text_.size()) {
            return std::nullopt;
        }
        return v;
    }

private:
    void skip() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) {
            ++pos_;
        }
    }
    bool eat(char c) {
        skip();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Folds left to right, so "1-2-3" is (1-2)-3 = -4. With key "a", key+1 gives the string "a1",
    // whereas page-1 always converts both sides to numbers.
    std::optional<Value> sum() {
        auto left = product();
        while (left) {
            if (eat('+')) {
                auto right = product();
                if (!right) {
                    return std::nullopt;
                }
                if (std::holds_alternative<std::string>(*left) ||
                    std::holds_alternative<std::string>(*right)) {
                    left = text_of(*left) + text_of(*right); // JavaScript concatenates
                } else {
                    left = number_of(*left) + number_of(*right);
                }
            } else if (eat('-')) {
                auto right = product();
                if (!right) {
                    return std::nullopt;
                }
                left = number_of(*left) - number_of(*right);
            } else {
                break;
            }
        }
        return left;
    }

    // `%` goes through fmod, which keeps the dividend's sign: -7 % 3 gives -1. Dividing by zero
    // gives an infinity or NaN rather than a parse failure.
    std::optional<Value> product() {
        auto left = unary();
        while (left) {
            char op = 0;
            if (eat('*')) {
                op = '*';
            } else if (eat('/')) {
                op = '/';
            } else if (eat('%')) {
                op = '%';
            } else {
                break;
            }
            auto right = unary();
            if (!right) {
                return std::nullopt;
            }
            const double a = number_of(*left);
            const double b = number_of(*right);
            left = op == '*' ? a * b : op == '/' ? a / b : std::fmod(a, b);
        }
        return left;
    }

    // Signs recurse, so "--page" negates twice. Unary plus turns a string into its number: with
    // key "5", +key gives 5.
    std::optional<Value> unary() {
        if (eat('-')) {
            auto v = unary();
            return v ? std::optional<Value>(-number_of(*v)) : std::nullopt;
        }
        if (eat('+')) {
            auto v = unary();
            return v ? std::optional<Value>(number_of(*v)) : std::nullopt;
        }
        return primary();
    }

    std::optional<Value> primary() {
        skip();
        if (eat('(')) {
            auto v = sum();
            if (!v || !eat(')')) {
                return std::nullopt;
            }
            return v;
        }
        // Only digits form a literal, so "1.5" stops at the dot, and parse() then fails because
        // text remains.
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            ++pos_;
        }
        if (pos_ > start) {
            double d = 0;
            std::from_chars(text_.data() + start, text_.data() + pos_, d);
            return d;
        }
        // Names may contain letters, digits, '_' and '$', so "page2" is one unknown name and
        // fails. An empty name, as at ")" or at the end of the text, also fails at the bottom.
        while (pos_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[pos_])) ||
                                       text_[pos_] == '_' || text_[pos_] == '$')) {
            ++pos_;
        }
        const std::string_view name = text_.substr(start, pos_ - start);
        if (name == "key") {
            // In a grammar check, key stands for an empty string and page for 1, so the check
            // never depends on real values. During evaluation, a name whose value was not given
            // fails the whole expression.
            if (!values_) {
                return Value(std::string());
            }
            if (!values_->key) {
                return std::nullopt;
            }
            return Value(*values_->key);
        }
        if (name == "page") {
            if (!values_) {
                return Value(1.0);
            }
            if (!values_->page) {
                return std::nullopt;
            }
            return Value(static_cast<double>(*values_->page));
        }
        return std::nullopt;
    }

    std::string_view text_;
    const MiniExprValues* values_;
    std::size_t pos_ = 0;
};

} // namespace

bool mini_expr_supported(std::string_view expr) {
    return Parser(expr, nullptr).parse().has_value();
}

// A nullopt result can mean either bad grammar or a missing key or page; the caller cannot tell
// which.
std::optional<std::string> eval_mini_expr(std::string_view expr, const MiniExprValues& values) {
    auto v = Parser(expr, &values).parse();
    if (!v) {
        return std::nullopt;
    }
    return text_of(*v);
}

} // namespace tovani::legado
