#include "update/updater.hpp"

#include "api/api_client.hpp"
#include "api/reply_check.hpp"
#include "api/transport.hpp"
#include "base/durations.hpp"
#include "base/json.hpp"
#include "base/text.hpp"

#include <boost/url/parse.hpp>

#include <charconv>
#include <mutex>

namespace update {

namespace {

namespace json = base::json;

constexpr long MAX_REDIRECTS = 5;

// An absolute http or https address; with `https_only`, https alone.
base::Result<void> check_address(std::string_view url, bool https_only) {
    auto parsed = boost::urls::parse_absolute_uri(url);
    if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) {
        return base::failf("`{}` is not an address", api::display_url(url));
    }
    const std::string scheme = base::to_lower_ascii(parsed->scheme());
    if (scheme == "https" || (scheme == "http" && !https_only)) {
        return {};
    }
    return base::failf("`{}` is not an https address", api::display_url(url));
}

std::optional<std::uint64_t> announced_length(const api::transport::Outcome& head) {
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

struct Piece {
    std::size_t length = 0;
    std::optional<std::uint64_t> total;
};

// What the transport thread fills and the awaiting task reads. `open` goes false when the task is done
// with it, after which the transport thread touches nothing of the task's. The task also drops the
// channel itself then: the transport thread may hold the last reference to this record, and a channel
// must never be destroyed there, where its run time may already have gone.
struct Receiving {
    Receiving(base::asio::any_io_executor executor, std::string name, std::size_t cap)
        : pieces(std::in_place, std::move(executor)), name(std::move(name)), cap(cap) {}

    std::mutex mutex;
    bool open = true;
    std::string bytes;
    std::optional<std::string> refused;
    std::optional<base::Channel<Piece>> pieces;
    const std::string name;
    const std::size_t cap;
};

base::Task<std::optional<base::Result<api::transport::Outcome>>> transfer(api::transport::Plan plan,
                                                                          std::shared_ptr<Receiving> into) {
    auto outcome = co_await api::transport::perform(std::move(plan));
    into->pieces->close();
    co_return outcome;
}

base::Task<void> forward(std::shared_ptr<Receiving> from, Updater::OnPiece on_piece) {
    for (;;) {
        auto piece = co_await from->pieces->receive();
        if (!piece) {
            co_return;
        }
        if (on_piece) {
            on_piece(piece->length, piece->total);
        }
    }
}

struct Fetch {
    std::string name; // "the update package"
    std::string url;
    std::string_view accept;
    std::chrono::milliseconds limit; // the whole transfer; 0 for none
    std::chrono::milliseconds stall; // a transfer that stops moving this long fails; 0 for no watch
    std::size_t cap;
    bool https_only;
    // The text of a reply that is no success, given its status ("404 Not Found").
    std::function<std::string(const std::string& status)> status_failure;
};

// GETs an address into memory, piece by piece, on the shared transport.
base::Task<base::Result<std::string>> fetch(Fetch what, Updater::OnPiece on_piece) {
    if (auto ok = check_address(what.url, what.https_only); !ok) {
        co_return tl::unexpected(ok.error());
    }
    auto executor = co_await base::asio::this_coro::executor;
    auto into = std::make_shared<Receiving>(std::move(executor), what.name, what.cap);
    struct Close {
        std::shared_ptr<Receiving> into;
        ~Close() {
            std::lock_guard lock(into->mutex);
            into->open = false;
            into->pieces.reset();
        }
    } close{into};

    api::transport::Plan plan;
    plan.url = what.url;
    plan.method = "GET";
    plan.headers = {"Accept: " + std::string(what.accept)};
    plan.limit = what.limit;
    plan.stall = what.stall;
    plan.protocols = what.https_only ? "https" : "http,https";
    plan.max_redirects = MAX_REDIRECTS;
    plan.sink = [into](const api::transport::Outcome& head, std::string_view piece) {
        std::lock_guard lock(into->mutex);
        if (!into->open) {
            return false;
        }
        if (head.status >= 300 && head.status <= 399) {
            return true; // the body of a redirect is not ours
        }
        if (head.status < 200 || head.status > 299) {
            return false; // its status says what failed
        }
        const auto total = announced_length(head);
        if ((total && *total > into->cap) || into->bytes.size() + piece.size() > into->cap) {
            into->refused = fmt::format("{} is larger than {} bytes", into->name, into->cap);
            return false;
        }
        into->bytes.append(piece);
        into->pieces->send({piece.size(), total});
        return true;
    };

    using namespace base::asio::experimental::awaitable_operators;
    auto outcome = co_await (transfer(std::move(plan), into) && forward(into, std::move(on_piece)));
    std::lock_guard lock(into->mutex);
    if (into->refused) {
        co_return base::fail(*into->refused);
    }
    if (!outcome) {
        co_return base::fail("the transfer was cancelled");
    }
    if (!*outcome) {
        co_return tl::unexpected(outcome->error());
    }
    const api::transport::Outcome& done = **outcome;
    if (done.stalled) {
        co_return base::failf("the download of {} stalled: {}", what.name, done.cause);
    }
    if (done.failed && !done.head_complete) {
        co_return base::fail(
            base::Error(done.cause)
                .context(fmt::format("error sending request for url ({})", api::display_url(what.url))));
    }
    if (done.status < 200 || done.status > 299) {
        co_return base::fail(what.status_failure(api::status_text(done.status)));
    }
    if (done.failed) {
        co_return base::fail(base::Error(done.cause)
                                 .context(fmt::format("error reading response body for url ({})",
                                                      api::display_url(what.url))));
    }
    co_return std::move(into->bytes);
}

base::Result<std::string> read_string(const json::Fields& fields, std::string_view name) {
    auto node = fields.require(name);
    if (!node) {
        return tl::unexpected(node.error());
    }
    return json::string(**node);
}

base::Result<std::optional<std::string>> read_optional_string(const json::Fields& fields,
                                                              std::string_view name) {
    const json::Node* node = fields.get(name);
    if (node == nullptr) {
        return std::optional<std::string>();
    }
    return json::optional(*node, json::string);
}

base::Result<std::optional<Release>> read_release(const json::Node& root,
                                                  std::string_view platform,
                                                  const Version& running,
                                                  std::string_view running_text) {
    auto fields =
        json::Fields::read(root, "struct RemoteRelease", {"version", "notes", "pub_date", "platforms"},
                           json::Fields::ArrayForm::Never);
    if (!fields) {
        return tl::unexpected(fields.error());
    }
    Release release;
    release.current_version = std::string(running_text);
    auto version = read_string(*fields, "version");
    auto notes = read_optional_string(*fields, "notes");
    auto date = read_optional_string(*fields, "pub_date");
    auto platforms = fields->require("platforms");
    if (!version || !notes || !date || !platforms) {
        return tl::unexpected(!version ? version.error()
                              : !notes ? notes.error()
                              : !date  ? date.error()
                                       : platforms.error());
    }
    auto offered = parse_version(*version);
    if (!offered) {
        return tl::unexpected(offered.error());
    }
    if ((*platforms)->kind != json::Node::Kind::Object) {
        return tl::unexpected(json::invalid_type(**platforms, "a map"));
    }
    if (!is_newer(*offered, running)) {
        return std::optional<Release>();
    }
    const json::Node* entry = nullptr;
    for (const json::Member& member : (*platforms)->members()) {
        if (member.key == platform) {
            if (entry != nullptr) {
                return tl::unexpected(
                    json::error_at(fmt::format("duplicate field `{}`", member.key), member.key_end));
            }
            entry = &member.value;
        }
    }
    if (entry == nullptr) {
        return std::optional<Release>(); // this release is not built for this platform
    }
    auto target = json::Fields::read(*entry, "struct ReleaseManifestPlatform", {"url", "signature"},
                                     json::Fields::ArrayForm::Never);
    if (!target) {
        return tl::unexpected(target.error());
    }
    auto url = read_string(*target, "url");
    auto signature = read_string(*target, "signature");
    if (!url || !signature) {
        return tl::unexpected(!url ? url.error() : signature.error());
    }
    release.version = std::move(*version);
    release.body = std::move(*notes);
    release.date = std::move(*date);
    release.url = std::move(*url);
    release.signature = std::move(*signature);
    return std::optional<Release>(std::move(release));
}

} // namespace

std::string trusted_comment(std::string_view version, std::string_view platform) {
    return fmt::format("version:{} platform:{}", version, platform);
}

base::Result<std::optional<Release>> read_manifest(std::string_view body,
                                                   std::string_view platform,
                                                   const Version& running,
                                                   std::string_view running_text) {
    auto root = json::parse(body);
    auto release = root ? read_release(*root, platform, running, running_text)
                        : base::Result<std::optional<Release>>(tl::unexpected(root.error()));
    return base::with_context(std::move(release), "the release manifest could not be read");
}

base::Result<Updater> Updater::create(UpdaterSettings settings) {
    auto key = minisign::read_public_key(settings.public_key);
    if (!key) {
        return tl::unexpected(key.error());
    }
    auto running = parse_version(settings.current_version);
    if (!running) {
        return tl::unexpected(running.error());
    }
    auto parsed = boost::urls::parse_absolute_uri(settings.endpoint);
    if (!parsed) {
        return base::failf("the update endpoint `{}` is not an address", settings.endpoint);
    }
    // A package is fetched no less safely than the manifest that names it.
    const bool https_only = base::to_lower_ascii(parsed->scheme()) != "http";
    if (auto ok = check_address(settings.endpoint, https_only); !ok) {
        return tl::unexpected(ok.error());
    }
    if (!settings.installer) {
        return base::fail("the update installer is missing");
    }
    return Updater(std::move(settings), *key, std::move(*running), https_only);
}

base::Task<base::Result<std::optional<Release>>> Updater::check() const {
    Fetch what{
        .name = "the release manifest",
        .url = settings_.endpoint,
        .accept = "application/json",
        .limit = base::durations().update_check,
        .stall = std::chrono::milliseconds(0),
        .cap = MAX_MANIFEST_BYTES,
        .https_only = https_only_,
        .status_failure = [](const std::string& status) { return "the release host answered " + status; }};
    OnPiece no_progress;
    auto body = co_await fetch(std::move(what), std::move(no_progress));
    if (!body) {
        co_return tl::unexpected(body.error());
    }
    co_return read_manifest(*body, settings_.platform, running_, settings_.current_version);
}

base::Task<base::Result<std::string>>
Updater::download(Release release, OnPiece on_piece, std::function<void()> on_finish) const {
    // A package may take as long as it needs while it keeps arriving.
    Fetch what{.name = "the update package",
               .url = release.url,
               .accept = "application/octet-stream",
               .limit = std::chrono::milliseconds(0),
               .stall = base::durations().update_stall,
               .cap = settings_.max_package_bytes,
               .https_only = https_only_,
               .status_failure = [](const std::string& status) {
                   return "Download request failed with status: " + status;
               }};
    auto bytes = co_await fetch(std::move(what), std::move(on_piece));
    if (!bytes) {
        co_return tl::unexpected(bytes.error());
    }
    if (on_finish) {
        on_finish();
    }
    auto comment = minisign::verify(*bytes, release.signature, key_);
    if (!comment) {
        co_return tl::unexpected(comment.error());
    }
    // The manifest is not signed: only the signed comment says which release these bytes are, so an
    // older package's genuine signature cannot pass for the version the manifest names.
    const std::string expected = trusted_comment(release.version, settings_.platform);
    if (*comment != expected) {
        co_return base::fail(
            base::Error(fmt::format("its trusted comment reads `{}`, not `{}`", *comment, expected))
                .context(fmt::format("the update's signature is not for version {} on {}", release.version,
                                     settings_.platform)));
    }
    co_return std::move(*bytes);
}

tl::expected<void, UpdaterError> Updater::install(std::string_view bytes) const {
    auto done = settings_.installer->install(bytes);
    if (!done) {
        return tl::unexpected(UpdaterError{std::move(done.error().error), done.error().permission_denied});
    }
    return {};
}

} // namespace update
