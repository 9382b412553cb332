#include "api/transport.hpp"

#include "base/text.hpp"
#include "platform/tls_roots.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace api::transport {

namespace {

struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeFree {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// What the progress callback keeps of a transfer's pace: the bytes it had brought at moments of its past,
// one a tenth of the stall window apart, back to one window ago.
struct Pace {
    struct Sample {
        std::chrono::steady_clock::time_point at;
        std::int64_t bytes = 0;
    };
    std::deque<Sample> samples;
    std::optional<std::chrono::steady_clock::time_point> deadline; // from `limit_for_length`
    std::chrono::milliseconds limit{0};                            // what the deadline allows
    enum class Verdict { Moving, Stalled, TooSlow } verdict = Verdict::Moving;
};

struct Transfer {
    explicit Transfer(base::asio::any_io_executor run_time)
        : executor(std::move(run_time)), done(std::in_place, executor) {}

    std::unique_ptr<CURL, EasyCleanup> easy;
    std::unique_ptr<curl_slist, SlistFree> headers;
    std::unique_ptr<curl_mime, MimeFree> mime;
    std::string body;
    std::string roots; // the trusted certificates as PEM, which libcurl reads from here
    std::array<char, CURL_ERROR_SIZE> errors{};
    ReadBody read = ReadBody::Always;
    bool not_found_ends = false;
    std::size_t max_body = 0;
    bool too_large = false;
    std::chrono::milliseconds limit{0};
    std::chrono::milliseconds stall{0};
    std::uint32_t stall_rate = 1;
    std::function<std::chrono::milliseconds(std::optional<std::uint64_t>)> limit_for_length;
    std::chrono::steady_clock::time_point started;
    Pace pace;
    std::function<Take(const Outcome&, std::string_view)> sink;
    bool can_pause = false; // the plan has a valve: the sink may hold the transfer back
    bool paused = false;    // held back by the sink; the transport thread's own
    int pending_status = 0;
    bool stopped_at_head = false;
    Outcome outcome;
    base::asio::any_io_executor executor; // the awaiting coroutine's run time
    // The transport thread's hold on the outcome's channel, which must not be let go of on that thread:
    // the run time the channel belongs to may be gone by then. Delivering, the thread hands it to the run
    // time; a caller that gives up takes it. Guarded by Engine::mutex_.
    std::optional<base::OneShot<Outcome>> done;
    // Set once nobody awaits the outcome (the caller gave up, or its run time went away); the transport
    // thread then never touches `done`. Guarded by Engine::mutex_.
    bool abandoned = false;
};

std::string trim_line(std::string_view text) {
    while (!text.empty() &&
           (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return std::string(text);
}

// Runs on the transport thread, once per header line of every reply (1xx ones included).
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    const std::string_view line(data, length);
    if (line.substr(0, 5) == "HTTP/") {
        const auto space = line.find(' ');
        t->pending_status =
            space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
        t->outcome.headers.clear();
        return length;
    }
    if (line == "\r\n" || line == "\n") {
        if (t->pending_status >= 200) {
            t->outcome.head_complete = true;
            t->outcome.status = t->pending_status;
            const bool passed = t->pending_status >= 200 && t->pending_status <= 299;
            const bool stop = t->read == ReadBody::Never || (t->read == ReadBody::OnFailure && passed) ||
                              (t->not_found_ends && t->pending_status == 404);
            if (stop) {
                t->stopped_at_head = true;
                return 0; // ends the transfer; the body is not wanted
            }
        }
        return length;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        t->outcome.headers.emplace_back(trim_line(line.substr(0, colon)), trim_line(line.substr(colon + 1)));
    }
    return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t length = size * count;
    if (t->sink) {
        switch (t->sink(t->outcome, std::string_view(data, length))) {
        case Take::Taken:
            return length;
        case Take::Later:
            if (t->can_pause) {
                t->paused = true;
                return CURL_WRITEFUNC_PAUSE; // libcurl keeps the piece and offers it again on resume
            }
            return 0;
        case Take::Stop:
            return 0;
        }
        return 0;
    }
    if (length > t->max_body - t->outcome.body.size()) {
        t->too_large = true;
        return 0; // ends the transfer
    }
    t->outcome.body.append(data, length);
    return length;
}

// libcurl's own low-speed rule asks that a transfer stay below the rate for the whole stretch, and it
// measures the rate over its last few seconds only: a host sending a burst every half minute was never
// found stalled. This rule takes the average over the whole stretch. Called on the transport thread,
// about once a second while nothing arrives, more often while data does; non-zero stops the transfer.
int on_progress(
    void* user, curl_off_t /*download_total*/, curl_off_t down, curl_off_t /*upload_total*/, curl_off_t up) {
    auto* t = static_cast<Transfer*>(user);
    // Both ways, as libcurl's rule counts them: a request still sending its body is not stalled.
    const curl_off_t moved = down + up;
    Pace& pace = t->pace;
    const auto now = std::chrono::steady_clock::now();
    const bool final_head = t->outcome.head_complete && t->outcome.status >= 200 && t->outcome.status <= 299;
    if (t->limit_for_length && final_head && !pace.deadline) {
        pace.limit = t->limit_for_length(announced_length(t->outcome));
        pace.deadline = t->started + pace.limit;
    }
    if (pace.deadline && now > *pace.deadline) {
        pace.verdict = Pace::Verdict::TooSlow;
        return 1;
    }
    // Held back by its sink, the transfer is waiting on us, not on the host: its pace is judged anew once
    // it goes on.
    if (t->stall.count() <= 0 || t->paused) {
        pace.samples.clear();
        return 0;
    }
    if (pace.samples.empty() || now - pace.samples.back().at >= t->stall / 10) {
        pace.samples.push_back({now, moved});
    }
    // The newest moment at least one window old: what has arrived since then decides.
    while (pace.samples.size() > 1 && now - pace.samples[1].at >= t->stall) {
        pace.samples.pop_front();
    }
    const Pace::Sample& from = pace.samples.front();
    const auto stretch = std::chrono::duration_cast<std::chrono::milliseconds>(now - from.at);
    if (stretch >= t->stall &&
        (moved - from.bytes) * 1000 < static_cast<std::int64_t>(t->stall_rate) * stretch.count()) {
        pace.verdict = Pace::Verdict::Stalled;
        return 1;
    }
    return 0;
}

std::string seconds_text(std::chrono::milliseconds duration) {
    const long seconds = std::max(1L, static_cast<long>((duration.count() + 999) / 1000));
    return fmt::format("{} second{}", seconds, seconds == 1 ? "" : "s");
}

// A DER certificate as PEM text, the form libcurl takes a blob of roots in.
void append_pem(std::string& out, const std::string& der) {
    const std::string text = base::encode_base64(der);
    out += "-----BEGIN CERTIFICATE-----\n";
    for (std::size_t at = 0; at < text.size(); at += 64) {
        out.append(text, at, 64);
        out += '\n';
    }
    out += "-----END CERTIFICATE-----\n";
}

// The system's trust roots for one transfer, read anew each time so that a root the user removes is
// trusted no more (platform::system_tls_roots). Where the system keeps them in OpenSSL's default places
// (Linux), libcurl's own bundle is the distribution's same file, and SSL_CERT_FILE and SSL_CERT_DIR move
// them as they move the recogniser socket's. Elsewhere (Windows) the store's certificates are the only
// ones trusted: never a bundle that the library would find on its own.
base::Result<void> trust_system_roots(CURL* easy, std::string& blob) {
    auto roots = platform::system_tls_roots();
    if (!roots) {
        return base::fail(base::Error(roots.error()).context("loading the system's root certificates"));
    }
    if (roots->default_paths) {
        if (auto file = base::env("SSL_CERT_FILE")) {
            curl_easy_setopt(easy, CURLOPT_CAINFO, file->c_str());
        }
        if (auto dir = base::env("SSL_CERT_DIR")) {
            curl_easy_setopt(easy, CURLOPT_CAPATH, dir->c_str());
        }
        return {};
    }
    if (roots->certificates.empty()) {
        return base::fail(base::Error("the system holds no root certificate")
                              .context("loading the system's root certificates"));
    }
    blob.clear();
    for (const std::string& der : roots->certificates) {
        append_pem(blob, der);
    }
    curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    curl_blob roots_blob{blob.data(), blob.size(), CURL_BLOB_NOCOPY};
    curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &roots_blob);
    return {};
}

constexpr int BUSY_WAIT_MS = 1000;
constexpr int IDLE_WAIT_MS = std::numeric_limits<int>::max();

// The process's one transfer thread. Created on first use and kept for the life of the process: its
// thread never ends, and at exit it is left blocked in its wait.
class Engine {
  public:
    static Engine* get() {
        static Engine* engine = []() -> Engine* {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
                return nullptr;
            }
            CURLM* multi = curl_multi_init();
            if (multi == nullptr) {
                return nullptr;
            }
            return new Engine(multi);
        }();
        return engine;
    }

    void start(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex_);
            incoming_.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi_);
    }

    // The transfer's sink can take more: it goes on, if it is still under way and held back.
    void resume(std::shared_ptr<Transfer> transfer) {
        {
            std::lock_guard lock(mutex_);
            resumed_.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi_);
    }

    // The caller gave up waiting; its run time lives on.
    void abandon(std::shared_ptr<Transfer> transfer) { give_up(std::move(transfer), false); }

    // The awaiting coroutine was destroyed with its run time. The transfer's channel belongs to that
    // run time, so the transfer is stopped but never destroyed: destroying the channel now would reach
    // into the dead run time. Happens only while a run time shuts down (tests, process exit).
    void orphan(std::shared_ptr<Transfer> transfer) { give_up(std::move(transfer), true); }

    void give_up(std::shared_ptr<Transfer> transfer, bool keep_forever) {
        std::optional<base::OneShot<Outcome>> taken; // let go of here, on the caller's run time
        {
            std::lock_guard lock(mutex_);
            transfer->abandoned = true;
            if (keep_forever) {
                graveyard_.push_back(transfer);
            } else {
                taken = std::move(transfer->done);
                transfer->done.reset();
            }
            abandoned_.push_back(std::move(transfer));
        }
        curl_multi_wakeup(multi_);
    }

    // Hands the outcome to the waiting coroutine unless it has gone. The outcome goes, and the channel
    // with it, in one handler on the run time: the coroutine, which may take the outcome and end, and its
    // run time with it, gets it only once this thread has let go of both.
    void deliver(Transfer& t) {
        std::lock_guard lock(mutex_);
        if (!t.abandoned) {
            t.abandoned = true;
            base::asio::post(t.executor,
                             [done = std::move(*t.done), outcome = std::move(t.outcome)]() mutable {
                                 done.send(std::move(outcome));
                             });
            t.done.reset();
        }
    }

  private:
    explicit Engine(CURLM* multi) : multi_(multi) {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        for (;;) {
            take_requests();
            int running = 0;
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) {
                    finish(message->easy_handle, message->data.result);
                }
            }
            // With nothing under way the thread sleeps until `start` or `give_up` wakes it, so that an
            // idle program is not woken every second; curl shortens the wait itself while a transfer runs.
            curl_multi_poll(multi_, nullptr, 0, active_.empty() ? IDLE_WAIT_MS : BUSY_WAIT_MS, nullptr);
        }
    }

    void take_requests() {
        std::vector<std::shared_ptr<Transfer>> incoming;
        std::vector<std::shared_ptr<Transfer>> abandoned;
        std::vector<std::shared_ptr<Transfer>> resumed;
        {
            std::lock_guard lock(mutex_);
            incoming.swap(incoming_);
            abandoned.swap(abandoned_);
            resumed.swap(resumed_);
        }
        for (auto& t : incoming) {
            CURL* easy = t->easy.get();
            if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
                t->outcome.failed = true;
                t->outcome.cause = "the transfer could not be started";
                deliver(*t);
                continue;
            }
            active_[easy] = std::move(t);
        }
        for (auto& t : abandoned) {
            if (active_.erase(t->easy.get()) > 0) {
                curl_multi_remove_handle(multi_, t->easy.get());
            }
        }
        for (auto& t : resumed) {
            if (t->paused && active_.count(t->easy.get()) > 0) {
                // Before the call: libcurl may offer the held piece at once, and the sink hold it again.
                t->paused = false;
                curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);
            }
        }
    }

    void finish(CURL* easy, CURLcode code) {
        auto it = active_.find(easy);
        if (it == active_.end()) {
            return;
        }
        std::shared_ptr<Transfer> t = std::move(it->second);
        active_.erase(it);
        curl_multi_remove_handle(multi_, easy);
        Outcome& outcome = t->outcome;
        if (!(code == CURLE_OK || (code == CURLE_WRITE_ERROR && t->stopped_at_head))) {
            outcome.failed = true;
            const bool limit_reached =
                t->limit.count() > 0 && std::chrono::steady_clock::now() - t->started >= t->limit;
            if (code == CURLE_ABORTED_BY_CALLBACK && t->pace.verdict == Pace::Verdict::Stalled) {
                outcome.stalled = true;
                outcome.cause = fmt::format("less than {} bytes a second arrived for {}", t->stall_rate,
                                            seconds_text(t->stall));
            } else if (code == CURLE_ABORTED_BY_CALLBACK && t->pace.verdict == Pace::Verdict::TooSlow) {
                outcome.too_slow = true;
                outcome.cause = fmt::format("it was not done within {}", seconds_text(t->pace.limit));
            } else if (code == CURLE_OPERATION_TIMEDOUT && t->stall.count() > 0 && !limit_reached) {
                outcome.stalled = true;
                outcome.cause = fmt::format("nothing arrived for {}", seconds_text(t->stall));
            } else if (code == CURLE_OPERATION_TIMEDOUT) {
                outcome.cause = "operation timed out";
            } else if (code == CURLE_WRITE_ERROR && t->too_large) {
                outcome.cause = fmt::format("the reply body is larger than {} bytes", t->max_body);
            } else if (t->errors[0] != '\0') {
                outcome.cause = t->errors.data();
            } else {
                outcome.cause = curl_easy_strerror(code);
            }
        }
        deliver(*t);
    }

    CURLM* multi_;
    std::mutex mutex_;
    std::vector<std::shared_ptr<Transfer>> incoming_;
    std::vector<std::shared_ptr<Transfer>> abandoned_;
    std::vector<std::shared_ptr<Transfer>> resumed_;
    std::vector<std::shared_ptr<Transfer>> graveyard_;  // orphans, kept for the life of the process
    std::map<CURL*, std::shared_ptr<Transfer>> active_; // the transport thread's own
};

base::Result<void> add_form(Transfer& t, const std::vector<FormPart>& form) {
    t.mime.reset(curl_mime_init(t.easy.get()));
    if (!t.mime) {
        return base::fail("the form body could not be made");
    }
    for (const FormPart& part : form) {
        curl_mimepart* p = curl_mime_addpart(t.mime.get());
        if (p == nullptr || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
            curl_mime_data(p, part.data.data(), part.data.size()) != CURLE_OK) {
            return base::failf("the form field `{}` could not be set", part.name);
        }
        if (part.file_name && curl_mime_filename(p, part.file_name->c_str()) != CURLE_OK) {
            return base::failf("the file name of `{}` could not be set", part.name);
        }
        if (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK) {
            return base::failf("the content type of `{}` could not be set", part.name);
        }
    }
    return {};
}

} // namespace

void Valve::open() {
    std::function<void()> open;
    {
        std::lock_guard lock(mutex_);
        open = open_;
    }
    if (open) {
        open();
    }
}

std::optional<std::uint64_t> announced_length(const Outcome& head) {
    for (const auto& [name, value] : head.headers) {
        if (base::iequals_ascii(name, "Content-Length")) {
            std::uint64_t length = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
            if (ec == std::errc() && end == value.data() + value.size() && !value.empty()) {
                return length;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

base::Result<void> ready() {
    if (Engine::get() == nullptr) {
        return base::fail("libcurl could not be started");
    }
    return {};
}

base::Task<std::optional<base::Result<Outcome>>> perform(Plan plan) {
    Engine* engine = Engine::get();
    if (engine == nullptr) {
        co_return base::Result<Outcome>(base::fail("libcurl could not be started"));
    }
    auto t = std::make_shared<Transfer>(co_await base::asio::this_coro::executor);
    t->easy.reset(curl_easy_init());
    if (!t->easy) {
        co_return base::Result<Outcome>(base::fail("the transfer could not be made"));
    }
    CURL* easy = t->easy.get();
    t->read = plan.read;
    t->not_found_ends = plan.not_found_ends;
    t->max_body = plan.max_body;
    t->sink = std::move(plan.sink);
    if (plan.valve) {
        t->can_pause = true;
        std::lock_guard lock(plan.valve->mutex_);
        plan.valve->open_ = [engine, transfer = std::weak_ptr<Transfer>(t)] {
            if (auto held = transfer.lock()) {
                engine->resume(std::move(held));
            }
        };
    }
    curl_easy_setopt(easy, CURLOPT_URL, plan.url.c_str());
    if (auto trusted = trust_system_roots(easy, t->roots); !trusted) {
        Outcome unsent;
        unsent.failed = true;
        unsent.cause = trusted.error().chain();
        co_return base::Result<Outcome>(std::move(unsent));
    }
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(plan.limit.count()));
    t->limit = plan.limit;
    t->stall = plan.stall;
    t->stall_rate = std::max<std::uint32_t>(plan.stall_rate, 1);
    t->limit_for_length = std::move(plan.limit_for_length);
    if (plan.stall.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(plan.stall.count()));
    }
    if (plan.stall.count() > 0 || t->limit_for_length) {
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, t.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    }
    // Every operation has a connection of its own.
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    const std::string protocols(plan.protocols);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols.c_str());
    if (plan.max_redirects > 0) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, plan.max_redirects);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t->errors.data());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, t.get());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, t.get());

    curl_slist* headers = nullptr;
    auto add_header = [&](const std::string& line) {
        if (curl_slist* next = curl_slist_append(headers, line.c_str())) {
            headers = next;
        }
    };
    for (const std::string& line : plan.headers) {
        add_header(line);
    }
    // libcurl would otherwise ask for "100 Continue" before larger bodies.
    add_header("Expect:");

    if (plan.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (!plan.form.empty()) {
        if (auto ok = add_form(*t, plan.form); !ok) {
            curl_slist_free_all(headers);
            Outcome unsent;
            unsent.form_failed = true;
            unsent.cause = ok.error().message();
            co_return base::Result<Outcome>(std::move(unsent));
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, t->mime.get());
    } else {
        t->body = plan.body.value_or(std::string());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, t->body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->body.size()));
        if (!plan.body) {
            add_header("Content-Type:"); // no body: no form type either
        }
    }
    if (plan.method != "GET" && plan.method != "POST") {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, std::string(plan.method).c_str());
    }
    t->headers.reset(headers);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t->headers.get());

    // Orphans the transfer when this coroutine is destroyed while it waits (its run time went away).
    struct Orphan {
        Engine* engine;
        std::shared_ptr<Transfer> transfer;
        ~Orphan() {
            if (transfer) {
                engine->orphan(std::move(transfer));
            }
        }
    } orphan{engine, t};
    const base::OneShot<Outcome> done = *t->done; // the transport thread may hand its own on meanwhile
    t->started = std::chrono::steady_clock::now();
    engine->start(t);
    auto outcome = co_await done.receive();
    orphan.transfer.reset();
    if (!outcome) {
        engine->abandon(t); // cancelled by a caller's limit
        co_return std::nullopt;
    }
    co_return base::Result<Outcome>(std::move(*outcome));
}

} // namespace api::transport
