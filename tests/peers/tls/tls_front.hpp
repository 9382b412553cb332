#pragma once

#include "tls/certificate.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace fake {

// TLS in front of a plain loopback server: each connection to its own port is handshaken with the
// certificate, then relayed both ways to the server behind it, so that a stand-in that speaks plain HTTP
// answers over HTTPS. Runs on a thread of its own; every method may be called from any thread.
class TlsFront {
  public:
    // In front of 127.0.0.1:`target_port`, with a fresh certificate for "localhost" unless given one.
    explicit TlsFront(std::uint16_t target_port, Certificate certificate = {});
    ~TlsFront();
    TlsFront(const TlsFront&) = delete;
    TlsFront& operator=(const TlsFront&) = delete;

    std::uint16_t port() const;
    const Certificate& certificate() const;
    // "https://localhost:PORT": the name the certificate holds.
    std::string base_url() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace fake
