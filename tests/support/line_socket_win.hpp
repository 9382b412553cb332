#pragma once

#include "base/error.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

// A loopback TCP connection that carries lines of text, for a test and the program it runs to talk over
// (Winsock, blocking). One thread may read while another writes.
namespace test {

class LineSocket {
  public:
    LineSocket() = default;
    ~LineSocket();
    LineSocket(const LineSocket&) = delete;
    LineSocket& operator=(const LineSocket&) = delete;

    // Connects to 127.0.0.1:port.
    static base::Result<std::unique_ptr<LineSocket>> connect(std::uint16_t port);

    // Sends the line (without its line feed); false once the peer is gone.
    bool send_line(const std::string& line);
    // The next line, or nothing once the connection has ended (or was shut down).
    std::optional<std::string> read_line();
    // Ends both directions; a read under way returns.
    void shut_down();

  private:
    friend class LineListener;
    explicit LineSocket(std::uintptr_t handle) : handle_(handle) {}

    std::uintptr_t handle_ = ~std::uintptr_t{0}; // SOCKET
    std::mutex send_mutex_;
    std::string buffered_;
};

// Listens on a port of 127.0.0.1 that the system picks.
class LineListener {
  public:
    static base::Result<std::unique_ptr<LineListener>> open();
    ~LineListener();
    LineListener(const LineListener&) = delete;
    LineListener& operator=(const LineListener&) = delete;

    std::uint16_t port() const { return port_; }
    // Waits for the next connection; nothing once closed.
    std::unique_ptr<LineSocket> accept();
    // Stops listening; an accept under way returns.
    void close();

  private:
    LineListener(std::uintptr_t handle, std::uint16_t port) : handle_(handle), port_(port) {}

    std::uintptr_t handle_;
    std::uint16_t port_;
};

} // namespace test
