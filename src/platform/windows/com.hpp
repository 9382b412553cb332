#pragma once

#include <utility>

// What every COM client of ours needs: its objects released and its apartment undone, on every path.
namespace platform::windows {

// Releases a COM object when it goes out of scope.
template <class T> class ComRef {
  public:
    ComRef() = default;
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    // Where a COM call writes the object it hands out; only on an empty reference.
    T** out() { return &object_; }
    T* release() { return std::exchange(object_, nullptr); }
    void adopt(T* object) {
        reset();
        object_ = object;
    }
    void reset() {
        if (object_ != nullptr) {
            std::exchange(object_, nullptr)->Release();
        }
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// COM on this thread, in the multithreaded apartment, for as long as this lives; undone only when this
// made it. A thread already in a single-threaded apartment stays in it (`joined()` is false then),
// and a call in that apartment works the same for the objects we use.
class ComApartment {
  public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    bool joined() const { return initialised_; }

  private:
    bool initialised_ = false;
};

} // namespace platform::windows
