// The adapter: every call of ours into WebView2 is in this file. The rules it follows are Microsoft's
// documentation of the WebView2 Win32 API (learn.microsoft.com, "Microsoft.Web.WebView2 Win32 C++"); each
// is named where it applies.
#include "platform/login_item.hpp"
#include "platform/windows/utf16.hpp"
#include "shell/win/web_view.hpp"

#include <fmt/format.h>

#include <WebView2.h>
#include <atomic>
#include <deque>
#include <shlwapi.h>
#include <utility>

#include <windows.h>

#include <objbase.h>

namespace shell::win {

namespace {

using platform::windows::to_utf16;
using platform::windows::to_utf8;

// A COM pointer of ours: released when dropped.
template <class T> class Com {
  public:
    // The empty state is a null pointer. Handlers below begin with an empty Com and fill it
    // through put(), then test it, because most of them ignore the HRESULT of the call that fills
    // it.
    Com() = default;
    // Adopts the reference the caller already holds and adds none. That suits a freshly created
    // object, whose count starts at 1, and a pointer returned with its own reference, such as the
    // stream from SHCreateMemStream. A pointer that is merely borrowed must go through retain()
    // instead, or it is released once too often.
    explicit Com(T* raw) : raw_(raw) {}
    Com(const Com& other) : raw_(other.raw_) {
        if (raw_) {
            raw_->AddRef();
        }
    }
    // The parameter is a copy with its own reference, so the swap hands the old pointer to the
    // copy, which releases it on return. Assigning an object to itself is harmless for the same
    // reason. As the copy constructor is the only one declared, std::move on a Com also copies:
    // the count goes up by one and drops again when the source dies.
    Com& operator=(Com other) {
        std::swap(raw_, other.raw_);
        return *this;
    }
    ~Com() {
        if (raw_) {
            raw_->Release();
        }
    }
    T* get() const { return raw_; }
    T* operator->() const { return raw_; }
    explicit operator bool() const { return raw_ != nullptr; }
    // Gives COM calls an address to write an out-parameter to. Whatever was held is released
    // first, since the call overwrites the raw pointer without looking at it. The callee's result
    // arrives with a reference already counted, which this object then owns.
    T** put() {
        *this = Com();
        return &raw_;
    }
    // Another interface of the same object, or nothing where the runtime is older.
    template <class U> Com<U> as(const IID& iid) const {
        // QueryInterface writes null when the interface is unknown, so its result need not be
        // checked: callers test the returned Com. On success the new pointer has its own
        // reference, independent of this one.
        Com<U> out;
        if (raw_) {
            raw_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
        }
        return out;
    }

  private:
    T* raw_ = nullptr;
};

// Another interface of an object the runtime handed us, with a reference of its own; nothing where the
// runtime is older.
template <class U> Com<U> query(IUnknown* raw, const IID& iid) {
    // Does for a borrowed raw pointer what Com::as does for an owned one. The raw pointer's own
    // count is left as it was, so event arguments can be queried without taking them over.
    Com<U> out;
    if (raw != nullptr) {
        raw->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    }
    return out;
}

// Keeps an object the runtime handed us (for the call's length only) past the call.
template <class T> Com<T> retain(T* raw) {
    // AddRef comes before the Com adopts the pointer, so the runtime's reference and ours are
    // separate. With a count of 1 on entry it is 2 while the result lives, and dropping the result
    // brings it back to 1.
    if (raw != nullptr) {
        raw->AddRef();
    }
    return Com<T>(raw);
}

// A string the runtime allocated: freed with CoTaskMemFree, as every LPWSTR out-parameter must be.
std::string take(LPWSTR text) {
    // Null is accepted because callers start their out-parameters at null and often ignore the
    // getter's HRESULT. A getter that failed therefore yields an empty string. The pointer must
    // not be used after this call.
    if (text == nullptr) {
        return {};
    }
    std::string out = to_utf8(text);
    CoTaskMemFree(text);
    return out;
}

// The reverse of take(): a string for the runtime to keep and free itself, so it must come from
// CoTaskMemAlloc rather than new. The size counts the terminator: "en" needs 3 characters, 6 bytes
// with the 2-byte wchar_t of Windows. Null means the allocation failed, which the getters turn
// into E_OUTOFMEMORY.
LPWSTR co_copy(const std::wstring& text) {
    auto* out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (out != nullptr) {
        std::copy(text.c_str(), text.c_str() + text.size() + 1, out);
    }
    return out;
}

// HRESULT is a signed type and failures are negative, so the cast to unsigned gives the usual
// eight hex digits: E_FAIL reads "failed (0x80004005)" instead of a negative number.
base::Error failed(std::string_view what, HRESULT hr) {
    return base::Error(fmt::format("{} failed (0x{:08x})", what, static_cast<unsigned long>(hr)));
}

// Turns a COM result into the layer's own Result. FAILED looks at the sign alone, so success codes
// other than S_OK, such as S_FALSE, pass as success. For asynchronous calls this tells only
// whether the call was accepted, not how the work ended.
base::Result<void> check(std::string_view what, HRESULT hr) {
    if (FAILED(hr)) {
        return base::fail(failed(what, hr));
    }
    return {};
}

// COM interfaces have no virtual destructor: an object goes through Release, whose own destructor is
// virtual here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// The reference count every object of ours that the runtime holds keeps.
template <class... Interfaces> class Object : public Interfaces... {
  public:
    virtual ~Object() = default;
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because the object, with its counter, is gone after the
        // delete. Nothing may touch a member past that point. Objects of this kind must live on
        // the heap for the same reason.
        const ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  private:
    // Starts at 1 for whoever calls new, and that reference is what the explicit Com constructor
    // adopts. Starting at 0 would let the first AddRef and Release pair delete an object still in
    // use. It is atomic so that counts stay right if references change on different threads.
    std::atomic<ULONG> refs_{1};
};

// A completion or event handler: the runtime calls Invoke on the UI thread, from its message loop.
template <class I, class... Args> class Handler final : public Object<I> {
  public:
    // The interface id is passed in beside the type because the template has no other way to learn
    // it; the two must name the same interface, or the runtime's QueryInterface is refused or
    // answered with the wrong type.
    Handler(const IID& iid, std::function<HRESULT(Args...)> fn) : iid_(iid), fn_(std::move(fn)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == iid_) {
            *out = static_cast<I*>(this);
            // Each pointer handed out through QueryInterface carries a reference for the receiver,
            // as COM requires. On refusal the out-pointer is set to null, which is what Com::as
            // and query() rely on when they ignore the result.
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The arguments are passed through as the runtime gives them. Interface pointers among them
    // are borrowed for the length of the call, so a function that needs one later has to retain()
    // it.
    HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return fn_(args...); }

  private:
    IID iid_;
    std::function<HRESULT(Args...)> fn_;
};

// The returned Com owns the first reference. When a call site passes handler(...).get() directly,
// the temporary lives until the end of that full expression, long enough for the runtime to take a
// reference of its own. After that the runtime's reference alone keeps the handler, and everything
// its lambda captured, alive.
template <class I, class... Args, class F> Com<I> handler(const IID& iid, F fn) {
    return Com<I>(new Handler<I, Args...>(iid, std::function<HRESULT(Args...)>(std::move(fn))));
}

// A custom scheme as ICoreWebView2EnvironmentOptions4 takes it.
class SchemeObject final : public Object<ICoreWebView2CustomSchemeRegistration> {
  public:
    explicit SchemeObject(const SchemeRegistration& scheme)
        : name_(to_utf16(scheme.scheme)), secure_(scheme.secure), authority_(scheme.authority) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (riid == IID_IUnknown || riid == IID_ICoreWebView2CustomSchemeRegistration) {
            *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The caller receives a copy of its own to free, so name_ stays untouched however often the
    // name is asked for.
    HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* value) override {
        *value = co_copy(name_);
        return *value ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
        *value = secure_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
        secure_ = value;
        return S_OK;
    }
    // No other origin may fetch from these schemes: the documents of our own origin only.
    HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
        *count = 0;
        *origins = nullptr;
        return S_OK;
    }
    // The list of allowed origins is fixed at none, so an attempt to set one is refused rather
    // than silently dropped.
    HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32, LPCWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
        *value = authority_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
        authority_ = value;
        return S_OK;
    }

  private:
    std::wstring name_;
    BOOL secure_;
    BOOL authority_;
};

// The environment's options. WORKAROUND: the SDK's own implementation (WebView2EnvironmentOptions.h)
// needs WRL, which mingw-w64 lacks; this one implements the same interfaces of the SDK's header.
class OptionsObject final : public Object<ICoreWebView2EnvironmentOptions, ICoreWebView2EnvironmentOptions4> {
  public:
    // Each new SchemeObject starts with one reference, which the Com in schemes_ adopts. The
    // registrations are copied into these objects, so the caller's vector need not outlive the
    // constructor.
    explicit OptionsObject(const std::vector<SchemeRegistration>& schemes) {
        for (const auto& scheme : schemes) {
            schemes_.emplace_back(new SchemeObject(scheme));
        }
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // The object has two COM bases, each with an IUnknown part at its own address. COM
        // identity needs the same pointer every time IUnknown is asked for, so it is taken from
        // the first base in all cases, and each cast goes through the exact interface requested.
        if (riid == IID_IUnknown || riid == IID_ICoreWebView2EnvironmentOptions) {
            *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
        } else if (riid == IID_ICoreWebView2EnvironmentOptions4) {
            *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    // Both interfaces share the single counter in Object, so a reference taken through either one
    // keeps the whole object alive.
    ULONG STDMETHODCALLTYPE AddRef() override { return Object::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Object::Release(); }

    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override {
        return copy_out(arguments_, value);
    }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
        // The setters take null as a request to clear the value. The check is needed because
        // assigning a null pointer to a std::wstring is undefined.
        arguments_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return copy_out(language_, value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
        language_ = value ? value : L"";
        return S_OK;
    }
    // The runtime must be at least as new as the SDK's header (the SDK's options answer the same).
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return copy_out(target_, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
        target_ = value ? value : L"";
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* value) override {
        *value = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

    HRESULT STDMETHODCALLTYPE
    GetCustomSchemeRegistrations(UINT32* count, ICoreWebView2CustomSchemeRegistration*** out) override {
        // The array and the references in it both pass to the caller: it releases each entry and
        // frees the array with CoTaskMemFree. Hence the task allocator here and the AddRef for
        // every entry below. Without that AddRef the caller's Release would take away the
        // reference schemes_ holds.
        auto* list = static_cast<ICoreWebView2CustomSchemeRegistration**>(
            CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
        // A null result is an error only when there was something to store. With no schemes, a
        // null array and a count of 0 are a valid answer.
        if (list == nullptr && !schemes_.empty()) {
            return E_OUTOFMEMORY;
        }
        for (std::size_t i = 0; i < schemes_.size(); ++i) {
            list[i] = schemes_[i].get();
            list[i]->AddRef();
        }
        *count = static_cast<UINT32>(schemes_.size());
        *out = list;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32,
                                                           ICoreWebView2CustomSchemeRegistration**) override {
        return E_NOTIMPL;
    }

  private:
    static HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
        *value = co_copy(text);
        return *value ? S_OK : E_OUTOFMEMORY;
    }

    std::wstring arguments_;
    std::wstring language_;
    std::wstring target_ = ORVANE_WEBVIEW2_TARGET_VERSION;
    std::vector<Com<ICoreWebView2CustomSchemeRegistration>> schemes_;
};

#pragma GCC diagnostic pop

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR,
                             PCWSTR,
                             ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);
using BrowserVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);

// Ends the message shown when no runtime is found, so that it tells the user what to install and
// where to get it.
constexpr std::string_view RUNTIME_SOURCE =
    "the Microsoft Edge WebView2 Runtime, from https://developer.microsoft.com/microsoft-edge/webview2/";

// What one view's handlers and the runtime's callbacks share; `alive` ends with close().
struct ViewState {
    // Filled in before the controller is requested and not replaced afterwards. The lambdas in
    // attach_events read it through a shared_ptr, so the handlers stay valid even when a callback
    // arrives after the view object has been destroyed.
    WebViewEvents events;
    bool alive = true;
};

// A thin layer over the controller, which owns the place, visibility and focus, and the web view
// proper, which owns documents and scripts. Its methods turn UTF-8 into UTF-16 and HRESULTs into
// Results. Events don't pass through this class: they go from the runtime to the handlers in
// ViewState, which this object can only switch off.
class WebView2View final : public WebView {
  public:
    WebView2View(Com<ICoreWebView2Environment> environment,
                 Com<ICoreWebView2Controller> controller,
                 Com<ICoreWebView2> view,
                 std::shared_ptr<ViewState> state)
        : environment_(std::move(environment)), controller_(std::move(controller)), view_(std::move(view)),
          state_(std::move(state)) {}
    // Destroying the view is enough to shut it down. After an explicit close() this second call
    // finds no controller and returns.
    ~WebView2View() override { close(); }

    base::Result<void> navigate(const std::string& url) override {
        // Success means that the navigation was accepted. It still raises NavigationStarting,
        // where the layer's own handler may cancel it, and a page that fails to load is not
        // reported here.
        return check("ICoreWebView2::Navigate", view_->Navigate(to_utf16(url).c_str()));
    }
    std::string url() const override {
        LPWSTR source = nullptr;
        return SUCCEEDED(view_->get_Source(&source)) ? take(source) : std::string();
    }
    // The script runs in every frame's document, before the page's scripts (AddScriptToExecuteOnDocument
    // Created); it applies to the documents that load after the call.
    base::Result<void> add_init_script(const std::string& source) override {
        // The completion handler does nothing: the script's id, needed only to remove it again, is
        // dropped, so an added script stays for the life of the view. The Com keeps the handler
        // alive across the call.
        auto done =
            handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, HRESULT, LPCWSTR>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [](HRESULT, LPCWSTR) { return S_OK; });
        return check("ICoreWebView2::AddScriptToExecuteOnDocumentCreated",
                     view_->AddScriptToExecuteOnDocumentCreated(to_utf16(source).c_str(), done.get()));
    }
    // PostWebMessageAsJson reaches the top document only, as a "message" event of window.chrome.webview.
    base::Result<void> post_message(const std::string& json) override {
        return check("ICoreWebView2::PostWebMessageAsJson",
                     view_->PostWebMessageAsJson(to_utf16(json).c_str()));
    }
    base::Result<void> eval(const std::string& script) override {
        // The script's value and any error it throws go to this empty handler, so the Result tells
        // only whether the runtime took the script.
        auto done = handler<ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler, [](HRESULT, LPCWSTR) { return S_OK; });
        return check("ICoreWebView2::ExecuteScript",
                     view_->ExecuteScript(to_utf16(script).c_str(), done.get()));
    }
    base::Result<void> set_bounds(ViewBounds bounds) override {
        // RECT holds edges, not sizes, so the far edges are sums: x 10 with width 300 gives left
        // 10 and right 310.
        const RECT rect{bounds.x, bounds.y, bounds.x + bounds.width, bounds.y + bounds.height};
        return check("ICoreWebView2Controller::put_Bounds", controller_->put_Bounds(rect));
    }
    base::Result<void> set_visible(bool visible) override {
        return check("ICoreWebView2Controller::put_IsVisible",
                     controller_->put_IsVisible(visible ? TRUE : FALSE));
    }
    // Only an alpha of 0 or 255 is accepted (put_DefaultBackgroundColor); anything between is opaque.
    base::Result<void> set_background(Rgba colour) override {
        auto controller2 = controller_.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2);
        if (!controller2) {
            return base::fail("the WebView2 runtime cannot set a view's background");
        }
        // The structure begins with alpha, then red, green and blue, so the order of the
        // initialisers matters. Alpha 0 stays 0, while 1, 128 and 255 all become 255.
        const COREWEBVIEW2_COLOR value{static_cast<BYTE>(colour.alpha == 0 ? 0 : 255), colour.red,
                                       colour.green, colour.blue};
        return check("ICoreWebView2Controller2::put_DefaultBackgroundColor",
                     controller2->put_DefaultBackgroundColor(value));
    }
    base::Result<void> focus() override {
        return check("ICoreWebView2Controller::MoveFocus",
                     controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC));
    }
    // ClearBrowsingDataAll clears every kind of the profile's data, for all its views.
    base::Result<void> clear_browsing_data() override {
        // The way to the data is view, then profile, then the profile's second interface, and an
        // older runtime can lack any of these steps. Each gap is returned as an error, so the
        // caller never takes data for cleared when nothing was asked of the runtime.
        auto view13 = view_.as<ICoreWebView2_13>(IID_ICoreWebView2_13);
        Com<ICoreWebView2Profile> profile;
        if (!view13 || FAILED(view13->get_Profile(profile.put())) || !profile) {
            return base::fail("the WebView2 runtime has no profiles");
        }
        auto profile2 = profile.as<ICoreWebView2Profile2>(IID_ICoreWebView2Profile2);
        if (!profile2) {
            return base::fail("the WebView2 runtime cannot clear a profile's data");
        }
        // Clearing runs on after the call returns, and this handler ignores its result. Success
        // therefore means that clearing has begun, not that the data is already gone.
        auto done = handler<ICoreWebView2ClearBrowsingDataCompletedHandler, HRESULT>(
            IID_ICoreWebView2ClearBrowsingDataCompletedHandler, [](HRESULT) { return S_OK; });
        return check("ICoreWebView2Profile2::ClearBrowsingDataAll",
                     profile2->ClearBrowsingDataAll(done.get()));
    }
    // Close releases the browser's view at once; no handler of it runs afterwards.
    void close() override {
        // An empty controller marks a view that is already closed, which makes repeated calls
        // harmless. The other methods have no such guard: they use the controller or the view
        // directly and must not be called after this.
        if (!controller_) {
            return;
        }
        // The flag falls before Close, so an event raised while the runtime tears the view down
        // already finds the handlers switched off.
        state_->alive = false;
        controller_->Close();
        controller_ = Com<ICoreWebView2Controller>();
        view_ = Com<ICoreWebView2>();
    }

  private:
    Com<ICoreWebView2Environment> environment_;
    Com<ICoreWebView2Controller> controller_;
    Com<ICoreWebView2> view_;
    std::shared_ptr<ViewState> state_;
};

std::optional<SitePermission> permission_of(COREWEBVIEW2_PERMISSION_KIND kind) {
    switch (kind) {
    case COREWEBVIEW2_PERMISSION_KIND_MICROPHONE:
        return SitePermission::Microphone;
    case COREWEBVIEW2_PERMISSION_KIND_CAMERA:
        return SitePermission::Camera;
    case COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION:
        return SitePermission::Location;
    case COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS:
        return SitePermission::Notifications;
    // Kinds outside the four above become an empty permission. The request still reaches the
    // handler, which must answer it like any other.
    default:
        return std::nullopt;
    }
}

// A missing header makes GetHeader fail and gives an empty string, so callers can't tell an absent
// header from an empty one. The value is copied and freed by take().
std::string header_of(ICoreWebView2HttpRequestHeaders* headers, const wchar_t* name) {
    LPWSTR value = nullptr;
    if (headers == nullptr || FAILED(headers->GetHeader(name, &value))) {
        return {};
    }
    return take(value);
}

// The events of one view, each handler holding the shared state so that nothing runs after close().
void attach_events(ICoreWebView2* view,
                   ICoreWebView2Environment* environment,
                   std::shared_ptr<ViewState> state) {
    // Each add_ call needs somewhere to write its token, which serves only to remove that handler
    // again. None is removed singly here, so one variable is overwritten by each registration in
    // turn.
    EventRegistrationToken token{};
    // Main-frame and inner-frame navigations arrive through the same handler interface with the
    // same arguments, so one body serves both. The flag fixed at registration is what tells them
    // apart later.
    const auto navigation = [state](bool main_frame) {
        return
            [state, main_frame](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
                // Returning without a cancel lets the navigation go on, so a view without this
                // handler can navigate freely.
                if (!state->alive || !state->events.navigation_starting) {
                    return S_OK;
                }
                // The out-parameters start at null and FALSE because the getters' results are not
                // checked. If one fails, the handler sees an empty address, no gesture or no
                // redirect.
                LPWSTR uri = nullptr;
                BOOL user = FALSE;
                BOOL redirect = FALSE;
                args->get_Uri(&uri);
                args->get_IsUserInitiated(&user);
                args->get_IsRedirected(&redirect);
                NavigationStart start{take(uri), main_frame, redirect != FALSE, user != FALSE, false, {}};
                // NavigationKind (ICoreWebView2NavigationStartingEventArgs3) tells history entries from new
                // documents.
                auto args3 = query<ICoreWebView2NavigationStartingEventArgs3>(
                    args, IID_ICoreWebView2NavigationStartingEventArgs3);
                // New document is the default, so history stays false where the runtime lacks the
                // newer arguments or can't tell the kind. A reload or a step back is a different
                // kind and sets it to true.
                COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
                if (args3 && SUCCEEDED(args3->get_NavigationKind(&kind))) {
                    start.history = kind != COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
                }
                // The headers the request goes out with, as far as the runtime has made them.
                Com<ICoreWebView2HttpRequestHeaders> headers;
                LPWSTR referrer = nullptr;
                if (SUCCEEDED(args->get_RequestHeaders(headers.put())) && headers &&
                    SUCCEEDED(headers->GetHeader(L"Referer", &referrer))) {
                    start.referrer = take(referrer);
                }
                // The decision has to be made inside this call: the arguments offer no deferral,
                // and the navigation proceeds once Invoke returns without a cancel.
                if (!state->events.navigation_starting(start)) {
                    args->put_Cancel(TRUE);
                }
                return S_OK;
            };
    };
    view->add_NavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                         ICoreWebView2NavigationStartingEventArgs*>(
                                     IID_ICoreWebView2NavigationStartingEventHandler, navigation(true))
                                     .get(),
                                 &token);
    // Every frame inside the page, nested ones too (FrameNavigationStarting).
    view->add_FrameNavigationStarting(handler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
                                              ICoreWebView2NavigationStartingEventArgs*>(
                                          IID_ICoreWebView2NavigationStartingEventHandler, navigation(false))
                                          .get(),
                                      &token);

    // Handled = TRUE: the runtime opens no window of its own (NewWindowRequested).
    view->add_NewWindowRequested(
        handler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2NewWindowRequestedEventArgs*>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [state](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
                // Set ahead of the check below, so that the runtime opens no window for a closed
                // view or one without a handler either.
                args->put_Handled(TRUE);
                if (!state->alive || !state->events.new_window) {
                    return S_OK;
                }
                LPWSTR uri = nullptr;
                BOOL user = FALSE;
                args->get_Uri(&uri);
                args->get_IsUserInitiated(&user);
                NewWindowAsk ask{take(uri), user != FALSE, {}};
                // The asking frame is known only to the newer arguments. If any step fails, opener
                // stays empty and the request is still passed on, so the handler must cope with an
                // unknown opener.
                auto args3 = query<ICoreWebView2NewWindowRequestedEventArgs3>(
                    args, IID_ICoreWebView2NewWindowRequestedEventArgs3);
                Com<ICoreWebView2FrameInfo> frame;
                if (args3 && SUCCEEDED(args3->get_OriginalSourceFrameInfo(frame.put())) && frame) {
                    LPWSTR source = nullptr;
                    if (SUCCEEDED(frame->get_Source(&source))) {
                        ask.opener = take(source);
                    }
                }
                state->events.new_window(ask);
                return S_OK;
            })
            .get(),
        &token);

    // The answer may come later: the request's deferral holds it open until Complete (PermissionRequested,
    // GetDeferral). The runtime keeps no answer of its own (SavesInProfile false): the program decides
    // each time.
    view->add_PermissionRequested(
        handler<ICoreWebView2PermissionRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2PermissionRequestedEventArgs*>(
            IID_ICoreWebView2PermissionRequestedEventHandler,
            [state](ICoreWebView2*, ICoreWebView2PermissionRequestedEventArgs* args) -> HRESULT {
                auto args3 = query<ICoreWebView2PermissionRequestedEventArgs3>(
                    args, IID_ICoreWebView2PermissionRequestedEventArgs3);
                // Comes before the early refusal below, so that a denial made there isn't
                // remembered in the profile either.
                if (args3) {
                    args3->put_SavesInProfile(FALSE);
                }
                if (!state->alive || !state->events.permission) {
                    // An explicit denial is needed: with the state left at its default, the
                    // runtime would show its own prompt to the user.
                    args->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
                    return S_OK;
                }
                LPWSTR uri = nullptr;
                COREWEBVIEW2_PERMISSION_KIND kind = COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION;
                BOOL user = FALSE;
                args->get_Uri(&uri);
                args->get_PermissionKind(&kind);
                args->get_IsUserInitiated(&user);
                Com<ICoreWebView2Deferral> deferral;
                // Taken before the handler is called, because the handler may store the answer
                // function and return. Without the deferral the runtime would settle the request
                // as soon as Invoke returns.
                args->GetDeferral(deferral.put());
                // The arguments are lent for this call only, yet put_State may be called on them
                // much later. The answer function therefore holds its own reference.
                auto kept = retain(args);
                // The flag is shared because std::function can be copied, and all copies must
                // agree on whether an answer was given. The first answer wins: true followed by
                // false leaves the permission allowed, and the deferral is completed only once.
                auto answered = std::make_shared<bool>(false);
                state->events.permission(PermissionAsk{take(uri), permission_of(kind), user != FALSE},
                                         [kept, deferral, answered](bool allowed) {
                                             if (std::exchange(*answered, true)) {
                                                 return;
                                             }
                                             // The state is set before Complete, since completing
                                             // the deferral makes the runtime act on whatever
                                             // state it finds.
                                             kept->put_State(allowed ? COREWEBVIEW2_PERMISSION_STATE_ALLOW
                                                                     : COREWEBVIEW2_PERMISSION_STATE_DENY);
                                             if (deferral) {
                                                 deferral->Complete();
                                             }
                                         });
                return S_OK;
            })
            .get(),
        &token);

    // DownloadStarting: the handler sets where the file goes, or cancels; Handled hides the runtime's
    // own download list. How it ends comes from the operation's StateChanged.
    if (auto view4 = query<ICoreWebView2_4>(view, IID_ICoreWebView2_4)) {
        view4->add_DownloadStarting(
            handler<ICoreWebView2DownloadStartingEventHandler, ICoreWebView2*,
                    ICoreWebView2DownloadStartingEventArgs*>(
                IID_ICoreWebView2DownloadStartingEventHandler,
                [state](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                    args->put_Handled(TRUE);
                    Com<ICoreWebView2DownloadOperation> operation;
                    args->get_DownloadOperation(operation.put());
                    LPWSTR path = nullptr;
                    args->get_ResultFilePath(&path);
                    LPWSTR uri = nullptr;
                    if (operation) {
                        operation->get_Uri(&uri);
                    }
                    DownloadAsk ask{take(uri), take(path)};
                    // Stays empty when the view is closed, when there is no handler, or when the
                    // handler declines. All three end in the cancel below.
                    std::optional<std::string> chosen;
                    if (state->alive && state->events.download_starting) {
                        chosen = state->events.download_starting(ask);
                    }
                    // Without an operation there is nothing to watch for the end of the download,
                    // so it is cancelled even if a path was chosen.
                    if (!chosen || !operation) {
                        args->put_Cancel(TRUE);
                        return S_OK;
                    }
                    args->put_ResultFilePath(to_utf16(*chosen).c_str());
                    EventRegistrationToken changed{};
                    // The lambda keeps the chosen path as the handler gave it, so the end is
                    // reported under the very string the handler can look up. It uses the op
                    // argument instead of capturing the operation: an operation whose handler held
                    // a reference back to it would keep itself alive.
                    operation->add_StateChanged(
                        handler<ICoreWebView2StateChangedEventHandler, ICoreWebView2DownloadOperation*,
                                IUnknown*>(
                            IID_ICoreWebView2StateChangedEventHandler,
                            [state, file = *chosen](ICoreWebView2DownloadOperation* op,
                                                    IUnknown*) -> HRESULT {
                                COREWEBVIEW2_DOWNLOAD_STATE now = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
                                op->get_State(&now);
                                // The event also comes for a change back to in progress, which is
                                // not an end. Only completed and interrupted go on to the handler,
                                // and nothing does once the view is closed.
                                if (now == COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS || !state->alive ||
                                    !state->events.download_ended) {
                                    return S_OK;
                                }
                                COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON reason =
                                    COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NONE;
                                op->get_InterruptReason(&reason);
                                const bool saved = now == COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED;
                                // The reason is filled in for failures only: an interruption with
                                // reason 1 reads "interrupted (1)", while a saved download passes
                                // an empty text.
                                state->events.download_ended(
                                    file, saved,
                                    saved ? std::string()
                                          : fmt::format("interrupted ({})", static_cast<int>(reason)));
                                return S_OK;
                            })
                            .get(),
                        &changed);
                    return S_OK;
                })
                .get(),
            &token);
    }

    // Our schemes reach WebResourceRequested only through a filter; the runtime's newer filter also
    // covers frames and workers (AddWebResourceRequestedFilterWithRequestSourceKinds).
    auto env = retain(environment);
    view->add_WebResourceRequested(
        handler<ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
                ICoreWebView2WebResourceRequestedEventArgs*>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [state, env](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                Com<ICoreWebView2WebResourceRequest> request;
                args->get_Request(request.put());
                // With no request to read, no response is set and the runtime goes on as if nobody
                // had listened.
                if (!request) {
                    return S_OK;
                }
                LPWSTR uri = nullptr;
                request->get_Uri(&uri);
                Com<ICoreWebView2HttpRequestHeaders> headers;
                request->get_Headers(headers.put());
                ResourceAsk ask{take(uri), header_of(headers.get(), L"Referer")};
                // This answer stands when the view is closed or has no resource handler, so a
                // request for one of the layer's schemes gets a definite 404.
                ResourceAnswer answer{404, "text/plain", {}, {}};
                if (state->alive && state->events.resource) {
                    answer = state->events.resource(ask);
                }
                // The runtime takes all headers as one string with CRLF between them and none at
                // the end, for example "Content-Type: text/html\r\nCache-Control: no-store".
                // Starting with the content type means each further header can simply put its
                // separator first.
                std::string head = "Content-Type: " + answer.content_type;
                for (const auto& [name, value] : answer.headers) {
                    head += "\r\n" + name + ": " + value;
                }
                // SHCreateMemStream copies the bytes, so the stream stays valid after answer is
                // destroyed at the end of this call. It returns a reference for the caller, which
                // the Com adopts.
                Com<IStream> body(SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                                    static_cast<UINT>(answer.body.size())));
                // Covers the three statuses ResourceAnswer allows. Any other number would go out
                // with the phrase "Not Found", so a new status needs a branch here.
                const wchar_t* reason = answer.status == 200   ? L"OK"
                                        : answer.status == 403 ? L"Forbidden"
                                                               : L"Not Found";
                Com<ICoreWebView2WebResourceResponse> response;
                if (SUCCEEDED(env->CreateWebResourceResponse(body.get(), answer.status, reason,
                                                             to_utf16(head).c_str(), response.put()))) {
                    args->put_Response(response.get());
                }
                return S_OK;
            })
            .get(),
        &token);

    view->add_WebMessageReceived(
        handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                ICoreWebView2WebMessageReceivedEventArgs*>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [state](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
                if (!state->alive || !state->events.message) {
                    return S_OK;
                }
                LPWSTR source = nullptr;
                LPWSTR json = nullptr;
                args->get_Source(&source);
                args->get_WebMessageAsJson(&json);
                // The source goes along with the text because documents of different origins can
                // post to the same view; the handler needs it to decide whose message this is.
                // Both strings are copied and freed before the handler runs.
                state->events.message(WebMessage{take(source), take(json)});
                return S_OK;
            })
            .get(),
        &token);

    view->add_ProcessFailed(
        handler<ICoreWebView2ProcessFailedEventHandler, ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [state](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
                // The kind starts as unknown in case the getter fails. It goes into the text as a
                // plain number, and nothing is restarted here: what to do about the failure is
                // left to the handler.
                COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                    COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED;
                args->get_ProcessFailedKind(&kind);
                if (state->alive && state->events.process_failed) {
                    state->events.process_failed(
                        fmt::format("the web view's process failed (kind {})", static_cast<int>(kind)));
                }
                return S_OK;
            })
            .get(),
        &token);
}

void add_filters(ICoreWebView2* view, const std::vector<SchemeRegistration>& schemes) {
    auto view22 = query<ICoreWebView2_22>(view, IID_ICoreWebView2_22);
    for (const auto& scheme : schemes) {
        // The pattern is the scheme, a colon and a wildcard, so a scheme "app" gives "app:*",
        // which matches every address of that scheme with or without a host.
        const std::wstring filter = to_utf16(scheme.scheme + ":*");
        if (view22) {
            view22->AddWebResourceRequestedFilterWithRequestSourceKinds(
                filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL);
        } else {
            view->AddWebResourceRequestedFilter(filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        }
    }
}

// Holds the one environment from which all views are made. start() asks for it and create() either
// uses it or queues until it arrives. The engine is thus in one of three states: waiting (neither
// environment nor error), ready (environment_ set) or failed (environment_error_ set), and it does
// not leave the last two.
class WebView2Engine final : public WebViewEngine {
  public:
    WebView2Engine(HMODULE loader, std::string version, std::vector<SchemeRegistration> schemes)
        : loader_(loader), version_(std::move(version)), schemes_(std::move(schemes)) {}
    ~WebView2Engine() override = default;

    // Returns as soon as the runtime has accepted the request; the environment comes later through
    // the handler. That handler uses this engine directly, so the engine must still exist when it
    // runs. The null folder passed to create selects the runtime installed on the system.
    base::Result<void> start(CreateEnvironment create, const std::string& data_folder) {
        Com<ICoreWebView2EnvironmentOptions> options(new OptionsObject(schemes_));
        auto done = handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                            ICoreWebView2Environment*>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT hr, ICoreWebView2Environment* environment) -> HRESULT {
                if (FAILED(hr) || environment == nullptr) {
                    environment_error_ = failed("creating the WebView2 environment", hr);
                } else {
                    environment_ = retain(environment);
                }
                // Runs on failure too, so that every queued request gets its error. The queue is
                // moved out first because a callback may call create() again; by now the
                // environment or the error is set, so such a call runs at once and doesn't disturb
                // the loop.
                auto waiting = std::move(waiting_);
                for (auto& make : waiting) {
                    make();
                }
                return S_OK;
            });
        return check("CreateCoreWebView2EnvironmentWithOptions",
                     create(nullptr, to_utf16(data_folder).c_str(), options.get(), done.get()));
    }

    // Controllers wait for the environment, which the runtime makes asynchronously.
    void create(WebViewOptions options,
                WebViewEvents events,
                std::function<void(base::Result<std::unique_ptr<WebView>>)> done) override {
        // Packs the whole request so that it can run now or later. It moves its captures out when
        // run, hence mutable, and must run only once: a second run would find empty options and
        // handlers.
        auto make = [this, options = std::move(options), events = std::move(events), done]() mutable {
            make_view(std::move(options), std::move(events), std::move(done));
        };
        if (!environment_ && !environment_error_) {
            waiting_.push_back(std::move(make));
            return;
        }
        // With the outcome already known, done may be called before create() returns, for instance
        // when the environment failed. Callers must be ready for that.
        make();
    }

    std::string version() const override { return version_; }

  private:
    void make_view(WebViewOptions options,
                   WebViewEvents events,
                   std::function<void(base::Result<std::unique_ptr<WebView>>)> done) {
        // The error is copied, not moved, because every later request for a view has to be told
        // the same reason.
        if (!environment_) {
            done(base::fail(environment_error_ ? *environment_error_
                                               : base::Error("no WebView2 environment")));
            return;
        }
        // Profiles keep each view's browsing data apart (CreateCoreWebView2ControllerWithOptions).
        auto environment10 = environment_.as<ICoreWebView2Environment10>(IID_ICoreWebView2Environment10);
        Com<ICoreWebView2ControllerOptions> controller_options;
        // Without named profiles, views meant to be separate would share their browsing data, so
        // an older runtime is refused outright instead of falling back to a plain controller.
        if (!environment10 ||
            FAILED(environment10->CreateCoreWebView2ControllerOptions(controller_options.put()))) {
            done(base::fail("the WebView2 runtime has no profiles; a newer runtime is needed"));
            return;
        }
        controller_options->put_ProfileName(to_utf16(options.profile).c_str());
        // Private mode is turned off explicitly, so the profile's data is kept on disk between
        // runs.
        controller_options->put_IsInPrivateModeEnabled(FALSE);
        auto state = std::make_shared<ViewState>();
        state->events = std::move(events);
        // Copies for the completion handler, which captures these instead of the engine and so
        // does not depend on the engine's lifetime.
        auto environment = environment_;
        auto schemes = schemes_;
        auto made = handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                            ICoreWebView2Controller*>(
            IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
            [environment, schemes, options, state, done](HRESULT hr,
                                                         ICoreWebView2Controller* raw) -> HRESULT {
                if (FAILED(hr) || raw == nullptr) {
                    done(base::fail(failed("creating a WebView2 controller", hr)));
                    return S_OK;
                }
                // The controller is lent for the callback only, while the new view needs it until
                // close(), so it takes its own reference.
                auto controller = retain(raw);
                Com<ICoreWebView2> view;
                controller->get_CoreWebView2(view.put());
                if (!view) {
                    done(base::fail("the WebView2 controller has no web view"));
                    return S_OK;
                }
                // These settings and everything down to done() are in place before the caller sees
                // the view, so its first navigation already runs under them.
                Com<ICoreWebView2Settings> settings;
                if (SUCCEEDED(view->get_Settings(settings.put())) && settings) {
                    settings->put_AreHostObjectsAllowed(FALSE);
                    settings->put_IsStatusBarEnabled(FALSE);
                    settings->put_IsWebMessageEnabled(options.web_messages ? TRUE : FALSE);
                }
                // Optional: on a runtime without this interface the view is still made, with the
                // runtime's own handling of drops.
                if (auto controller4 =
                        controller.as<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4)) {
                    controller4->put_AllowExternalDrop(options.accept_drops ? TRUE : FALSE);
                }
                // Alpha 0 makes the background fully transparent. An older runtime skips this
                // silently and the view is still made, whereas set_background() reports the same
                // lack as an error.
                if (options.transparent) {
                    if (auto controller2 =
                            controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2)) {
                        controller2->put_DefaultBackgroundColor(COREWEBVIEW2_COLOR{0, 0, 0, 0});
                    }
                }
                const RECT rect{options.bounds.x, options.bounds.y, options.bounds.x + options.bounds.width,
                                options.bounds.y + options.bounds.height};
                controller->put_Bounds(rect);
                // Filters and events come before done(), because the callback may navigate at
                // once. A navigation started earlier would pass the handlers by, and requests for
                // the layer's schemes would go unanswered.
                add_filters(view.get(), schemes);
                attach_events(view.get(), environment.get(), state);
                done(std::unique_ptr<WebView>(new WebView2View(environment, controller, view, state)));
                return S_OK;
            });
        const HRESULT hr = environment10->CreateCoreWebView2ControllerWithOptions(
            reinterpret_cast<HWND>(options.parent), controller_options.get(), made.get());
        // A call the runtime refuses outright is reported here; one it accepts reports through the
        // completion handler above.
        if (FAILED(hr)) {
            done(base::fail(failed("CreateCoreWebView2ControllerWithOptions", hr)));
        }
    }

    HMODULE loader_;
    std::string version_;
    std::vector<SchemeRegistration> schemes_;
    Com<ICoreWebView2Environment> environment_;
    // Kept for the engine's life once set, so requests that come after the failure are answered
    // from it and not queued for an environment that will not arrive.
    std::optional<base::Error> environment_error_;
    std::deque<std::function<void()>> waiting_;
};

} // namespace

// Works in order: find the loader, resolve its two functions, check that a runtime is installed,
// then start the environment. The cheap checks come first so that a missing piece is named
// exactly. The engine is returned while its environment is still being made, and views asked for
// until then wait in its queue.
base::Result<std::unique_ptr<WebViewEngine>> make_engine(const std::string& data_folder,
                                                         std::vector<SchemeRegistration> schemes) {
    // The loader goes beside the program and is looked for there only, never on the search path.
    auto program = platform::current_executable();
    if (!program) {
        return base::fail(std::move(program.error()));
    }
    const std::wstring loader_path = (program->parent_path() / L"WebView2Loader.dll").wstring();
    // The path is absolute, so no other folder is tried for the DLL itself. The flag makes the
    // search for the DLL's own dependencies start in its folder instead of the program's.
    HMODULE loader = LoadLibraryExW(loader_path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader == nullptr) {
        return base::fail(fmt::format("WebView2Loader.dll is missing beside the program ({}); it comes with "
                                      "the program's package",
                                      to_utf8(loader_path)));
    }
    // The step through void* keeps the compiler from warning about a cast between unrelated
    // function types. The names are looked up as text, so the signatures declared above must match
    // the loader's exports exactly; the compiler can't check them.
    auto create = reinterpret_cast<CreateEnvironment>(
        reinterpret_cast<void*>(GetProcAddress(loader, "CreateCoreWebView2EnvironmentWithOptions")));
    auto browser_version = reinterpret_cast<BrowserVersion>(
        reinterpret_cast<void*>(GetProcAddress(loader, "GetAvailableCoreWebView2BrowserVersionString")));
    // A DLL of the right name may lack these exports. Both are tested before either is called, and
    // the module is freed because no engine has taken it over yet.
    if (create == nullptr || browser_version == nullptr) {
        FreeLibrary(loader);
        return base::fail("WebView2Loader.dll beside the program is not the WebView2 loader");
    }
    // No runtime: the call fails, or (older loaders) succeeds with no version.
    LPWSTR found = nullptr;
    const HRESULT hr = browser_version(nullptr, &found);
    // The string is taken before the result is judged, so it is freed on every path; null simply
    // gives an empty version.
    std::string version = take(found);
    if (FAILED(hr) || version.empty()) {
        FreeLibrary(loader);
        return base::fail(fmt::format("the WebView2 runtime is not installed; install {}", RUNTIME_SOURCE));
    }
    auto engine = std::make_unique<WebView2Engine>(loader, version, std::move(schemes));
    // Only an immediate refusal shows up here. A failure that comes later is stored by the
    // completion handler and given to each create() call as its error.
    if (auto started = engine->start(create, data_folder); !started) {
        return base::fail(std::move(started.error()).context("starting the WebView2 runtime"));
    }
    return std::unique_ptr<WebViewEngine>(std::move(engine));
}

} // namespace shell::win
