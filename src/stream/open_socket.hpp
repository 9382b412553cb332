#pragma once

#include "api/records.hpp"
#include "base/error.hpp"
#include "base/runtime.hpp"
#include "state/service_account.hpp"
#include "stream/socket.hpp"

#include <memory>
#include <string>

namespace dictation {
struct Engine;
}

namespace stream {

// What a successful open hands over: the recogniser settings it used and the open connection.
struct OpenedSocket {
    api::Stt stt;
    std::shared_ptr<Socket> socket;
};

// Opens the recogniser socket for one dictation: the service client for the address and account it
// started under (failing when either is no longer the settings'), the access token, the recogniser settings
// (the cached bootstrap record, else a fresh one, which is then cached), the recogniser token (cached for the
// same address and account, else fetched and cached), then the listen address and the handshake. Sets no
// overall limit; the caller bounds it and may abandon it by cancelling. Must run on the strand the socket is
// to use. No error text carries the listen address.
base::Task<base::Result<OpenedSocket>>
open_socket(dictation::Engine& engine, dictation::ServiceAccount pinned, std::string language);

} // namespace stream
