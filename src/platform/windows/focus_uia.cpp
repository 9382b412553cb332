/*
 * Reports whether the focused element on the desktop takes text, by asking UI Automation through
 * COM interfaces declared by hand. `focused_element` passes a lambda and a time limit to
 * `ask_within`; the lambda opens a COM apartment and runs `query`, which gets the automation
 * object from `create_automation`, then the focused element, then its control type, and turns that
 * into a `FocusKind`. A COM failure on the way gives Unknown, except that a document whose pattern
 * request fails gives None. The calls go through virtual tables, so the order of the declared
 * methods matters as much as their signatures.
 */
#include "base/durations.hpp"
#include "base/log.hpp"
#include "platform/focus_kind.hpp"
#include "platform/windows/ask_within.hpp"
#include "platform/windows/com.hpp"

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
// Windows 8 and later: the object that also answers to IUIAutomation2.
constexpr CLSID CLSID_CUIAutomation8 = {
    0xe22ad333, 0xb25f, 0x460c, {0x83, 0xd0, 0x05, 0x81, 0x10, 0x73, 0x95, 0xc9}};
// The id passed to `CoCreateInstance` has to name the interface of the pointer that receives the
// result: the cast to `void**` takes away the compiler's check, and a mismatched pair would call
// through the wrong table.
constexpr IID IID_IUIAutomation = {
    0x30cbe57d, 0xd9d0, 0x452a, {0xab, 0x13, 0x7a, 0xc5, 0xac, 0x48, 0x25, 0xee}};
constexpr IID IID_IUIAutomation2 = {
    0x34723aff, 0x0c9d, 0x49d0, {0x98, 0x96, 0x7a, 0xb5, 0x2d, 0xf8, 0xcd, 0x8a}};

// Control type ids as `get_CurrentControlType` reports them, for `query` to compare with.
constexpr int COMBO_BOX_CONTROL = 50003;
constexpr int EDIT_CONTROL = 50004;
constexpr int DOCUMENT_CONTROL = 50030;
// A pattern id, not a control type: it goes to `GetCurrentPattern` and is not compared with an
// element's type.
constexpr int TEXT_EDIT_PATTERN = 10032;

// IUIAutomationElement, up to get_CurrentControlType.
struct Element : public IUnknown {
    // Slots count from 0 and `IUnknown` takes the first three, so this is slot 3. Adding, removing
    // or reordering a method above one that is called would send that call to a different
    // function, without a compile error.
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
    // Slot 16: the 3 of `IUnknown` and the 13 methods above. A pattern handed back carries a
    // reference that has to be released, so `query` receives it in a `ComRef`.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPattern(int pattern, IUnknown** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedPattern(int, IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedParent(Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCachedChildren(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentProcessId(int*) = 0;
    // Slot 21. The interface's later methods can be left out because they come after it and so
    // shift nothing that is called.
    virtual HRESULT STDMETHODCALLTYPE get_CurrentControlType(int* control_type) = 0;

  protected:
    // Protected, so that `delete` on an `Element*` does not compile outside the hierarchy.
    ~Element() = default;
};

// IUIAutomation, all 55 of its methods, so that IUIAutomation2's follow at their places.
struct Automation : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CompareElements(Element*, Element*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareRuntimeIds(void*, void*, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElement(Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandle(void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPoint(POINT, Element**) = 0;
    // Slot 8: the 3 of `IUnknown` and the 5 methods above.
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElement(Element** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRootElementBuildCache(void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromHandleBuildCache(void*, void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromPointBuildCache(POINT, void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFocusedElementBuildCache(void*, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTreeWalker(void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewWalker(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentViewWalker(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewWalker(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RawViewCondition(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ControlViewCondition(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ContentViewCondition(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateCacheRequest(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateTrueCondition(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFalseCondition(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyCondition(int, VARIANT, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePropertyConditionEx(int, VARIANT, int, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAndCondition(void*, void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromArray(void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateAndConditionFromNativeArray(void**, int, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateOrCondition(void*, void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromArray(void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateOrConditionFromNativeArray(void**, int, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateNotCondition(void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddAutomationEventHandler(int, Element*, int, void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAutomationEventHandler(int, Element*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE
    AddPropertyChangedEventHandlerNativeArray(Element*, int, void*, void*, int*, int) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddPropertyChangedEventHandler(Element*, int, void*, void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemovePropertyChangedEventHandler(Element*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddStructureChangedEventHandler(Element*, int, void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveStructureChangedEventHandler(Element*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddFocusChangedEventHandler(void*, void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFocusChangedEventHandler(void*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllEventHandlers() = 0;
    virtual HRESULT STDMETHODCALLTYPE IntNativeArrayToSafeArray(int*, int, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE IntSafeArrayToNativeArray(void*, int**, int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE RectToVariant(RECT, VARIANT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE VariantToRect(VARIANT, RECT*) = 0;
    virtual HRESULT STDMETHODCALLTYPE SafeArrayToRectNativeArray(void*, RECT**, int*) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateProxyFactoryEntry(void*, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ProxyFactoryMapping(void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPropertyProgrammaticName(int, BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPatternProgrammaticName(int, BSTR*) = 0;
    virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedPatterns(Element*, void**, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE PollForPotentialSupportedProperties(Element*, void**, void**) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckNotSupported(VARIANT, BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReservedNotSupportedValue(IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ReservedMixedAttributeValue(IUnknown**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessible(void*, int, Element**) = 0;
    virtual HRESULT STDMETHODCALLTYPE ElementFromIAccessibleBuildCache(void*, int, void*, Element**) = 0;

  protected:
    // Not virtual: a virtual destructor would take table entries of its own and push the methods
    // of `Automation2` away from their places.
    ~Automation() = default;
};

// IUIAutomation2: how long UI Automation waits for an application, which is 2 s to connect and 20 s
// for each request unless set.
struct Automation2 : public Automation {
    // Slot 58, after the 3 of `IUnknown` and the 55 of `Automation`. That puts
    // `put_ConnectionTimeout` at slot 61 and `put_TransactionTimeout` at slot 63.
    virtual HRESULT STDMETHODCALLTYPE get_AutoSetFocus(BOOL*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_AutoSetFocus(BOOL) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_ConnectionTimeout(DWORD*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_ConnectionTimeout(DWORD milliseconds) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_TransactionTimeout(DWORD*) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_TransactionTimeout(DWORD milliseconds) = 0;

  protected:
    ~Automation2() = default;
};

#pragma GCC diagnostic pop

} // namespace uia

// UI Automation's object, with its waits for an application bounded where Windows can (8 and later).
bool create_automation(ComRef<uia::Automation>& automation) {
    // Needs COM initialized on the calling thread, which the lambda in `focused_element` sees to
    // before it calls `query`.
    ComRef<uia::Automation2> bounded;
    if (SUCCEEDED(CoCreateInstance(uia::CLSID_CUIAutomation8, nullptr, CLSCTX_INPROC_SERVER,
                                   uia::IID_IUIAutomation2, reinterpret_cast<void**>(bounded.out()))) &&
        bounded) {
        // The count is handed on without conversion to setters that take milliseconds, so
        // `focus_query` has to count in milliseconds. Each of the two waits gets the full limit;
        // the limit on the question as a whole is the one given to `ask_within`.
        const auto limit = static_cast<DWORD>(base::durations().focus_query.count());
        bounded->put_ConnectionTimeout(limit);
        bounded->put_TransactionTimeout(limit);
        // `Automation2` derives from `Automation`, so the pointer converts to the base interface
        // without a `QueryInterface` call, and the limits just set stay with the object.
        automation.adopt(bounded.release());
        return true;
    }
    // Reached when the newer class or its interface is not to be had. This object keeps the
    // default waits, and only `ask_within` limits how long the caller is held up.
    return SUCCEEDED(CoCreateInstance(uia::CLSID_CUIAutomation, nullptr, CLSCTX_INPROC_SERVER,
                                      uia::IID_IUIAutomation, reinterpret_cast<void**>(automation.out()))) &&
           automation;
}

// Unknown means that the question got no answer, None that it was answered and the element does
// not count as text. The COM references are locals, so they are gone when this returns, while the
// caller's apartment is still open.
FocusKind query() {
    auto log = base::log::logger(LOG_TARGET);
    ComRef<uia::Automation> automation;
    if (!create_automation(automation)) {
        return FocusKind::Unknown;
    }
    ComRef<uia::Element> element;
    // Both the result code and the pointer are tested, so a success that comes with no element
    // ends here too instead of being dereferenced below.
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
    // A combo box counts as text on its type alone, whether or not its text can be edited. For
    // example, 50003 and 50004 both give Text without a further call.
    case uia::COMBO_BOX_CONTROL:
    case uia::EDIT_CONTROL:
        return FocusKind::Text;
    // The document type covers pages that are only read as well as editors, so the type does not
    // settle it and the element is asked for its text edit pattern as well.
    case uia::DOCUMENT_CONTROL: {
        ComRef<IUnknown> pattern;
        const HRESULT asked = element->GetCurrentPattern(uia::TEXT_EDIT_PATTERN, pattern.out());
        // An element without the pattern answers with success and a null pointer, so the code
        // alone is not enough: S_OK with null gives None, S_OK with an object gives Text.
        return SUCCEEDED(asked) && pattern ? FocusKind::Text : FocusKind::None;
    }
    default:
        return FocusKind::None;
    }
}

// The element that has the keyboard focus on the desktop, through UI Automation.
// The paste asks while it holds the clipboard, so a hung application must not hold it up: the question
// runs on a thread of its own and counts as Unknown after the bound the Linux side keeps too.
class UiaFocusProbe final : public FocusProbe {
  public:
    FocusedElement focused_element() override {
        // The lambda captures nothing, so the work on the other thread does not depend on this
        // probe or on the caller's stack, even if it is still stuck in a call after the caller has
        // gone on.
        return ask_within(base::durations().focus_query, [] {
            ComApartment apartment;
            // The element and the automation object are released before COM is undone. Windows consoles
            // take Ctrl+V, so no element counts as a terminal here.
            return FocusedElement{query(), false};
        });
    }
};

} // namespace

} // namespace platform::windows

namespace platform {

// The probe holds no state: each question builds its own apartment and automation object.
std::shared_ptr<FocusProbe> make_focus_probe() { return std::make_shared<windows::UiaFocusProbe>(); }

} // namespace platform
