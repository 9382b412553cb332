#pragma once

#include "state/app_state.hpp"

#include <optional>
#include <string>

namespace dictation {

// The service address and the account a dictation started under. What it sends to the service goes
// there or nowhere: a dictation started under one account is never filed in another's history.
struct ServiceAccount {
    std::string base_url;
    std::optional<std::string> account_email;
    bool operator==(const ServiceAccount&) const = default;
};

// The settings' address and account now.
inline ServiceAccount current_service_account(AppState& state) {
    return state.settings.with([](const Settings& s) { return ServiceAccount{s.base_url, s.account_email}; });
}

} // namespace dictation
