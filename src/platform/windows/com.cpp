/*
 * Joins the multithreaded COM apartment on construction and pairs each successful CoInitializeEx,
 * S_FALSE included, with one CoUninitialize.
 */
#include "platform/windows/com.hpp"

#include <windows.h>

#include <objbase.h>

namespace platform::windows {

ComApartment::ComApartment() {
    const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    initialised_ = result == S_OK || result == S_FALSE;
}

ComApartment::~ComApartment() {
    if (initialised_) {
        CoUninitialize();
    }
}

} // namespace platform::windows
