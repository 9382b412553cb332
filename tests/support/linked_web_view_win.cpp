// The web engine of a test build of a program on the Windows layer: the stand-in view, each of its views
// linked to the test over a loopback connection to the port ORVANE_PAGE_LINK names. The test hears of
// every document a view loads and every message the program posts to it, and has the page's calls made
// as the page interface makes them. It takes the WebView2 adapter's place at link time.
#include "shell/win/web_view.hpp"
#include "support/line_socket_win.hpp"
#include "support/stand_in_web_view.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <windows.h>

namespace shell::win {

namespace {

constexpr UINT RUN_POSTED = WM_APP + 1;

class LinkedEngine final : public WebViewEngine {
  public:
    explicit LinkedEngine(std::unique_ptr<test::LineSocket> link)
        : link_(std::move(link)), inner_([this](std::function<void()> fn) { post(std::move(fn)); }) {
        WNDCLASSW type{};
        type.lpfnWndProc = [](HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) -> LRESULT {
            if (message == RUN_POSTED) {
                if (auto* engine = reinterpret_cast<LinkedEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA))) {
                    engine->drain();
                }
                return 0;
            }
            return DefWindowProcW(hwnd, message, wparam, lparam);
        };
        type.hInstance = GetModuleHandleW(nullptr);
        type.lpszClassName = L"OrvaneLinkedEngine";
        RegisterClassW(&type);
        window_ = CreateWindowExW(0, type.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  type.hInstance, nullptr);
        SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        reader_ = std::thread([this] {
            while (auto line = link_->read_line()) {
                post([this, line = std::move(*line)] { play(line); });
            }
        });
    }

    ~LinkedEngine() override {
        link_->shut_down();
        reader_.join();
        DestroyWindow(window_);
    }

    void create(WebViewOptions options,
                WebViewEvents events,
                std::function<void(base::Result<std::unique_ptr<WebView>>)> done) override {
        const std::string profile = options.profile;
        inner_.create(std::move(options), std::move(events), std::move(done));
        auto view = inner_.views().back();
        const auto id = inner_.views().size();
        view->on_document = [this, id, profile](const std::string& url) {
            send({{"view", id}, {"profile", profile}, {"document", url}});
        };
        view->on_posted = [this, id](const std::string& json) { send({{"view", id}, {"posted", json}}); };
    }
    std::string version() const override { return "stand-in, linked to the test"; }

  private:
    void send(const nlohmann::json& message) { link_->send_line(message.dump()); }

    void post(std::function<void()> fn) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        PostMessageW(window_, RUN_POSTED, 0, 0);
    }

    void drain() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard lock(mutex_);
            now.swap(queue_);
        }
        for (auto& fn : now) {
            fn();
        }
    }

    // A call of the test's: {"view": n, "id": k, "command": name, "body": JSON text}, made by the view's
    // document with the channel secret its page was served with.
    void play(const std::string& line) {
        const auto call = nlohmann::json::parse(line, nullptr, false);
        const auto views = inner_.views();
        if (!call.is_object() || !call.contains("view") || !call["view"].is_number_unsigned()) {
            return;
        }
        const auto index = call["view"].get<std::size_t>();
        if (index == 0 || index > views.size()) {
            return;
        }
        const auto& view = views[index - 1];
        const std::string secret = view->served ? test::channel_secret_in(view->served->body) : std::string();
        view->play_message(nlohmann::json{{"secret", secret},
                                          {"doc", "linked"},
                                          {"id", call.value("id", 0)},
                                          {"command", call.value("command", "")},
                                          {"kind", "json"},
                                          {"body", call.value("body", "{}")}}
                               .dump());
    }

    std::unique_ptr<test::LineSocket> link_;
    test::StandInEngine inner_;
    HWND window_ = nullptr;
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    std::thread reader_;
};

} // namespace

base::Result<std::unique_ptr<WebViewEngine>> make_engine(const std::string&,
                                                         std::vector<SchemeRegistration>) {
    const char* port_text = std::getenv("ORVANE_PAGE_LINK");
    std::uint16_t port = 0;
    if (port_text == nullptr ||
        std::from_chars(port_text, port_text + std::strlen(port_text), port).ec != std::errc()) {
        return base::fail("ORVANE_PAGE_LINK names no port of the test to link the views to");
    }
    auto link = test::LineSocket::connect(port);
    if (!link) {
        return base::fail(std::move(link.error()).context("linking the views to the test"));
    }
    return std::unique_ptr<WebViewEngine>(std::make_unique<LinkedEngine>(std::move(*link)));
}

} // namespace shell::win
