#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The other side of the clipboard as other programs are, on plain Xlib and connections of their own: an
// owner that can be slow, bogus or naive, and a requestor that can give a transfer up half way.
namespace raw {

// One form a RawOwner serves.
struct RawForm {
    enum class Way {
        Whole,      // in the property at once
        Increments, // in increments of 256 KiB (INCR), announced at its size
        Endless,    // INCR announced at one byte, then increments for as long as the property is deleted
        Never,      // asked for, and never answered
    };
    std::string target;
    std::string data;
    Way way = Way::Whole;
};

// A program of its own on a connection of its own, run on a thread until it is stopped.
class RawSide {
  public:
    RawSide(const RawSide&) = delete;
    RawSide& operator=(const RawSide&) = delete;

  protected:
    RawSide() = default;
    ~RawSide() = default;
    // Starts the thread, which opens the connection and a window and runs `run`; returns once it is
    // ready (or after five seconds). The subclass's destructor calls stop.
    void start();
    void stop();
    // Serves until stopping(); calls ready() once it holds what it holds.
    virtual void run(void* display, unsigned long window) = 0;
    bool stopping() const { return stop_; }
    void ready() { ready_ = true; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

// Owns CLIPBOARD with the forms from a thread of its own until it is destroyed. TARGETS lists the forms,
// then `bogus_targets` (values that name no atom). Like many an owner, it goes on feeding a transfer
// that it has started after it lost the selection, whenever the requestor deletes the property.
class RawOwner final : RawSide {
  public:
    explicit RawOwner(std::vector<RawForm> forms, std::vector<unsigned long> bogus_targets = {});
    ~RawOwner();

    // Whether it took CLIPBOARD.
    bool owns() const { return owns_; }

  private:
    void run(void* display, unsigned long window) override;

    std::vector<RawForm> forms_;
    std::vector<unsigned long> bogus_;
    std::atomic<bool> owns_{false};
};

// A clipboard manager as the freedesktop convention has it, from a thread of its own until it is
// destroyed: it owns CLIPBOARD_MANAGER and, asked for SAVE_TARGETS, reads each target the requestor's
// property names from CLIPBOARD's owner, takes CLIPBOARD and serves them whole, then answers.
class RawManager final : RawSide {
  public:
    RawManager();
    ~RawManager();

    // Whether it took CLIPBOARD_MANAGER.
    bool owns() const { return owns_; }
    // How many times it was asked to save.
    int asked() const { return asked_; }

  private:
    void run(void* display, unsigned long window) override;

    std::atomic<bool> owns_{false};
    std::atomic<int> asked_{0};
    std::unique_ptr<RawOwner> keeper_; // only the manager's thread touches it
};

// Reads CLIPBOARD as `target` into `property` on a window of its own, following INCR. With
// `give_up_after`, it stops after that many increments, leaving the transfer unfinished, and returns
// nothing; it then asks again on the same window and property when `ask_again` is set, as a requestor
// that timed out does. Nothing when no answer came within `limit`.
std::optional<std::string> read_selection(const std::string& target,
                                          std::optional<int> give_up_after = std::nullopt,
                                          bool ask_again = false,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10));

} // namespace raw
