#pragma once

#include <cstdint>
#include <memory>

namespace platform::linux {

// Follows which window is in front (the window manager's _NET_ACTIVE_WINDOW) on an X connection of its
// own, for a thread that polls its descriptor. Use it from one thread.
class FrontWindowWatch {
  public:
    // Nothing without an X display.
    static std::unique_ptr<FrontWindowWatch> open();

    virtual ~FrontWindowWatch() = default;
    FrontWindowWatch(const FrontWindowWatch&) = delete;
    FrontWindowWatch& operator=(const FrontWindowWatch&) = delete;

    // The connection's descriptor, readable when events wait.
    virtual int fd() const = 0;
    // Reads what waits; true when the window in front changed.
    virtual bool take_changes() = 0;
    // The process of the window in front, from its _NET_WM_PID; 0 when unknown.
    virtual std::uint32_t front_pid() = 0;

  protected:
    FrontWindowWatch() = default;
};

} // namespace platform::linux
