#pragma once

#include "base/error.hpp"
#include "base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace stream {

// The reply of the recogniser-token endpoint. Other keys are ignored.
struct SttToken {
    std::string access_token; // admits the client to the recogniser, sent in the listen address

    [[nodiscard]] static base::Result<SttToken> read(const base::json::Node& node);
};

// The recogniser-token cache, the content of AppState.stt_token. One entry for the whole process; it
// serves only the service address and the account it was fetched for, while the clock reads strictly
// less than expires_at. Only stream::open_socket reads or writes it.
struct SttTokenCache {
    std::string token;
    std::uint64_t expires_at = 0; // seconds since 1970: when the reply was read, plus the reuse time
    std::string base_url;
    std::optional<std::string> account;

    bool
    serves(std::string_view base_url, const std::optional<std::string>& account, std::uint64_t now) const {
        return this->base_url == base_url && this->account == account && now < expires_at;
    }
    bool operator==(const SttTokenCache&) const = default;
};

} // namespace stream
