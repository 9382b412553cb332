#pragma once

#include <fmt/format.h>
#include <tl/expected.hpp>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace base {

// A failure: the message of what went wrong, wrapped in lower-case context phrases that say what was
// being done ("opening the recogniser socket"). The outermost phrase is what a page or the bar shows;
// logs show the whole chain.
class Error {
  public:
    explicit Error(std::string message) { chain_.push_back(std::move(message)); }

    // Wraps the error in one more context phrase, which becomes the outermost message.
    Error context(std::string phrase) && {
        chain_.push_back(std::move(phrase));
        return std::move(*this);
    }
    Error context(std::string phrase) const& {
        Error copy = *this;
        return std::move(copy).context(std::move(phrase));
    }

    const std::string& message() const { return chain_.back(); }
    const std::string& root() const { return chain_.front(); }

    // Outermost first, joined by ": " (what "{:#}" prints).
    std::string chain() const;

    bool operator==(const Error&) const = default;

  private:
    std::vector<std::string> chain_; // innermost first
};

template <class T = void> using Result = tl::expected<T, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error(std::move(message)));
}
inline tl::unexpected<Error> fail(Error error) { return tl::unexpected<Error>(std::move(error)); }

template <class... Args> tl::unexpected<Error> failf(fmt::format_string<Args...> format, Args&&... args) {
    return fail(fmt::format(format, std::forward<Args>(args)...));
}

// Adds a context phrase to a failed result; a success passes through.
template <class T> Result<T> with_context(Result<T> result, std::string phrase) {
    if (!result) {
        return tl::unexpected<Error>(std::move(result.error()).context(std::move(phrase)));
    }
    return result;
}

} // namespace base

// "{}" prints the outermost message, "{:#}" the whole chain.
template <> struct fmt::formatter<base::Error> {
    bool alternate = false;
    constexpr auto parse(fmt::format_parse_context& ctx) {
        auto it = ctx.begin();
        if (it != ctx.end() && *it == '#') {
            alternate = true;
            ++it;
        }
        return it;
    }
    template <class Context> auto format(const base::Error& error, Context& ctx) const {
        return fmt::format_to(ctx.out(), "{}", alternate ? error.chain() : error.message());
    }
};
