#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace base {

// Lets detached threads act on an object that may go before they end. The object holds a Tenancy as its
// last member, so that it goes first; each thread holds a Ticket. The Tenancy's end waits for a visit
// under way and lets none in after it.
class Tenancy {
    struct Shared {
        std::mutex mutex;
        bool gone = false;
    };

  public:
    class Ticket {
      public:
        // Runs `visit` while the object lives; false, without running it, once it is gone. A visit must
        // not wait for another thread's visit.
        template <class F> bool visit(F&& fn) const {
            std::lock_guard lock(shared_->mutex);
            if (shared_->gone) {
                return false;
            }
            std::forward<F>(fn)();
            return true;
        }

      private:
        friend class Tenancy;
        explicit Ticket(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
        std::shared_ptr<Shared> shared_;
    };

    Tenancy() = default;
    ~Tenancy() {
        std::lock_guard lock(shared_->mutex);
        shared_->gone = true;
    }
    Tenancy(const Tenancy&) = delete;
    Tenancy& operator=(const Tenancy&) = delete;

    Ticket ticket() const { return Ticket(shared_); }

  private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

} // namespace base
