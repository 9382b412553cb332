#include "base/log.hpp"
#include "platform/focus_kind.hpp"

#include <string>

#include <windows.h>

#include <objbase.h>

namespace platform::windows {

namespace {

const std::string LOG_TARGET = "orvane_desktop_lib::platform::windows";

// The few UI Automation client declarations we call, in their COM layout
// (https://learn.microsoft.com/windows/win32/api/uiautomationclient/): the cross compiler's headers
// lack these interfaces. Unused methods keep their slots so that the ones we call sit where COM puts them.
namespace uia {

// COM objects are destroyed by Release, never through a pointer to their interface.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

constexpr CLSID CLSID_CUIAutomation = {
    0xff48dba4, 0x60ef, 0x4201, {0xaa, 0x87, 0x54, 0x10, 0x3e, 0xef, 0x59, 0x4e}};
constexpr IID IID_IUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};

constexpr int COMBO_BOX_CONTROL = 50003;
constexpr int EDIT_CONTROL = 50004;
constexpr int DOCUMENT_CONTROL = 50030;
constexpr int TEXT_EDIT_PATTERN = 10032;

// IUIAutomationElement, up to get_CurrentControlType.
struct Element : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFocus() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRuntimeId(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirst(int, void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAll(int, void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFirstBuildCache(int, void*, void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindAllBuildCache(int, void*, void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE BuildUpdatedCache(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValue(int, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPropertyValueEx(int, BOOL, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValue(int, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPropertyValueEx(int, BOOL, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPatternAs(int, REFIID, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern, IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedParent(Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* control_type) = 0;

  protected:
    ~Element() = default;
};

// IUIAutomation, up to GetFocusedElement.
struct Automation : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(Element*, Element*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void*, void*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(Element** element) = 0;

  protected:
    ~Automation() = default;
};

#pragma GCC diagnostic pop

} // namespace uia

// Releases a COM object when it goes out of scope.
template <class T> class ComRef {
  public:
    ComRef() = default;
    ~ComRef() {
        if (object_ != nullptr) {
            object_->Release();
        }
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T** out() { return &object_; }
    T* operator->() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

  private:
    T* object_ = nullptr;
};

// COM on this thread for the duration of one query, undone only when this call did it.
class ComApartment {
  public:
    ComApartment() {
        const HRESULT result = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        initialised_ = result == S_OK || result == S_FALSE;
    }
    ~ComApartment() {
        if (initialised_) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

  private:
    bool initialised_ = false;
};

FocusKind query() {
    auto log = base::log::logger(LOG_TARGET);
    ComRef<uia::Automation> automation;
    const HRESULT created =
        CoCreateInstance(uia::CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER, uia::IID_IUIAutomation,
                         reinterpret_cast<void**>(automation.out()));
    if (FAILED(created) || !automation) {
        return FocusKind::Unknown;
    }
    ComRef<uia::Element> element;
    if (FAILED(automation->GetFocusedElement(element.out())) || !element) {
        log->info("focus: UI Automation would not name the focused element");
        return FocusKind::Unknown;
    }
    int control_type = 0;
    if (FAILED(element->get_CurrentControlType(&control_type))) {
        log->info("focus: the focused element has no control type");
        return FocusKind::Unknown;
    }
    log->info("focus: the focused element's control type is {}", control_type);
    switch (control_type) {
    case uia::COMBO_BOX_CONTROL:
    case uia::EDIT_CONTROL:
        return FocusKind::Text;
    case uia::DOCUMENT_CONTROL: {
        ComRef<IUnknown> pattern;
        const HRESULT asked = element->GetCurrentPattern(uia::TEXT_EDIT_PATTERN, pattern.out());
        return SUCCEEDED(asked) && pattern ? FocusKind::Text : FocusKind::None;
    }
    default:
        return FocusKind::None;
    }
}

// The element that has the keyboard focus on the desktop, through UI Automation.
class UiaFocusProbe final : public FocusProbe {
  public:
    FocusedElement focused_element() override {
        ComApartment apartment;
        // The element and the automation object are released before COM is undone. Windows consoles
        // take Ctrl+V, so no element counts as a terminal here.
        return FocusedElement{query(), false};
    }
};

} // namespace

} // namespace platform::windows

namespace platform {

std::shared_ptr<FocusProbe> make_focus_probe() { return std::make_shared<windows::UiaFocusProbe>(); }

} // namespace platform
