/*
 * Carries text lines over a loopback TCP connection with blocking Winsock calls. A LineListener
 * binds a port and hands out one LineSocket per accepted connection, while LineSocket::connect
 * makes the other end. Both ways in start Winsock first through started(). Writers take turns on a
 * mutex, but reading keeps its leftover bytes in an unlocked buffer, so one thread at a time may
 * read.
 */
#include "support/line_socket_win.hpp"

#include <memory>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace test {

namespace {

// Winsock, started once for the process.
bool started() {
    // A static local is initialised once even when threads race here, and a failed start is
    // remembered too: later calls return false without trying again.
    static const bool ok = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ok;
}

// Port and address go in network byte order. Port 0 lets bind pick a free port.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

LineSocket::~LineSocket() {
    // A default-constructed LineSocket holds the all-ones handle, which equals INVALID_SOCKET, so
    // there is nothing to close.
    if (handle_ != INVALID_SOCKET) {
        closesocket(handle_);
    }
}

base::Result<std::unique_ptr<LineSocket>> LineSocket::connect(std::uint16_t port) {
    if (!started()) {
        return base::fail("Winsock could not be started");
    }
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) {
        return base::failf("no socket ({})", WSAGetLastError());
    }
    // Owned before connecting, so a failed connect closes the handle on return, after the error
    // code has been read.
    auto socket = std::unique_ptr<LineSocket>(new LineSocket(handle));
    const sockaddr_in address = loopback(port);
    if (::connect(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return base::failf("could not connect to 127.0.0.1:{} ({})", port, WSAGetLastError());
    }
    return socket;
}

bool LineSocket::send_line(const std::string& line) {
    // Held for the whole line, so that lines from two threads cannot mix when one takes several
    // sends.
    std::lock_guard lock(send_mutex_);
    const std::string out = line + "\n";
    std::size_t sent = 0;
    while (sent < out.size()) {
        // send may take fewer bytes than offered: if 2 of the 3 bytes of "ab" and its line feed go
        // out, the next turn sends the 1 left from offset 2.
        const int n = ::send(handle_, out.data() + sent, static_cast<int>(out.size() - sent), 0);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<std::string> LineSocket::read_line() {
    for (;;) {
        // One recv can bring several lines or part of one. With "a", a line feed and "b" buffered,
        // "a" is returned and "b" waits for the rest of its line; text still without a line feed
        // when the connection ends is not returned.
        if (const auto end = buffered_.find('\n'); end != std::string::npos) {
            std::string line = buffered_.substr(0, end);
            buffered_.erase(0, end + 1);
            return line;
        }
        char chunk[4096];
        const int n = ::recv(handle_, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            return std::nullopt;
        }
        buffered_.append(chunk, static_cast<std::size_t>(n));
    }
}

// The handle stays open until the destructor, so a reader blocked in recv can return while its
// handle is still valid.
void LineSocket::shut_down() { ::shutdown(handle_, SD_BOTH); }

base::Result<std::unique_ptr<LineListener>> LineListener::open() {
    if (!started()) {
        return base::fail("Winsock could not be started");
    }
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET) {
        return base::failf("no socket ({})", WSAGetLastError());
    }
    sockaddr_in address = loopback(0);
    // getsockname reads this as the room available and writes back the size used; it also replaces
    // port 0 in the address with the port the system chose.
    int length = sizeof(address);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(handle, 4) != 0 ||
        ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Read before closesocket, which may set an error of its own.
        const int error = WSAGetLastError();
        closesocket(handle);
        return base::failf("could not listen on 127.0.0.1 ({})", error);
    }
    return std::unique_ptr<LineListener>(new LineListener(handle, ntohs(address.sin_port)));
}

LineListener::~LineListener() { close(); }

std::unique_ptr<LineSocket> LineListener::accept() {
    const SOCKET handle = ::accept(handle_, nullptr, nullptr);
    if (handle == INVALID_SOCKET) {
        return nullptr;
    }
    return std::unique_ptr<LineSocket>(new LineSocket(handle));
}

void LineListener::close() {
    if (handle_ != INVALID_SOCKET) {
        // Marking the handle invalid makes a second close, such as the destructor's after an
        // explicit one, do nothing.
        closesocket(std::exchange(handle_, INVALID_SOCKET));
    }
}

} // namespace test
