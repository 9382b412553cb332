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

struct Piece {
    std::size_t length = 0;
    std::optional<std::uint64_t> total;
};

// Takes the reply's body, a batch of bytes at a time in order; an error stops the transfer.
using Keep = std::function<tl::expected<void, UpdaterError>(std::string_view bytes)>;

// What the transport thread fills and the awaiting task reads. `open` goes false when the task is done
// with it, after which the transport thread touches nothing of the task's. The task also drops the
// channel itself then: the transport thread may hold the last reference to this record, and a channel
// must never be destroyed there, where its run time may already have gone.
struct Receiving {
    Receiving(base::asio::any_io_executor executor, std::string name, std::size_t cap)
        : pieces(std::in_place, std::move(executor)), name(std::move(name)), cap(cap) {}

    std::mutex mutex;
    bool open = true;
    std::uint64_t received = 0;
    std::optional<UpdaterError> refused;
    std::optional<base::Channel<Piece>> pieces;
    // Bytes taken from the transport thread and not yet kept; while they fill WRITE_BUFFER_BYTES, the
    // transfer is held back (`held`) until they are.
    std::string waiting;
    bool held = false;
    const std::shared_ptr<api::transport::Valve> valve = std::make_shared<api::transport::Valve>();
    const std::string name;
    const std::size_t cap;
};

base::Task<std::optional<base::Result<api::transport::Outcome>>> transfer(api::transport::Plan plan,
                                                                          std::shared_ptr<Receiving> into) {
    auto outcome = co_await api::transport::perform(std::move(plan));
    into->pieces->close();
    co_return outcome;
}

// Hands the waiting bytes to `keep` until none are left, on `disk` when one is given (`keep` may block
// there), and lets a transfer held back for room go on.
base::Task<void> keep_waiting(const std::shared_ptr<Receiving>& from,
                              const std::shared_ptr<const Keep>& keep,
                              base::asio::thread_pool* disk) {
    for (;;) {
        std::string batch;
        {
            std::lock_guard lock(from->mutex);
            if (from->refused) {
                co_return;
            }
            batch.swap(from->waiting);
        }
        if (batch.empty()) {
            co_return;
        }
        tl::expected<void, UpdaterError> kept;
        if (disk == nullptr) {
            kept = (*keep)(batch);
        } else {
            // The job holds what it writes with: a cancelled wait leaves it to finish on its own.
            auto job = [keep, batch = std::move(batch)] { return (*keep)(batch); };
            auto done = co_await base::run_blocking(*disk, std::move(job));
            if (done) {
                kept = std::move(*done);
            } else {
                kept = tl::unexpected(UpdaterError{std::move(done.error())});
            }
        }
        bool resume = false;
        {
            std::lock_guard lock(from->mutex);
            if (!kept) {
                from->refused = std::move(kept.error());
            }
            resume = std::exchange(from->held, false);
        }
        if (resume) {
            from->valve->open();
        }
    }
}

base::Task<void> forward(std::shared_ptr<Receiving> from,
                         std::shared_ptr<const Keep> keep,
                         base::asio::thread_pool* disk,
                         Updater::OnPiece on_piece) {
    for (;;) {
        auto piece = co_await from->pieces->receive();
        if (!piece) {
            break;
        }
        if (on_piece) {
            on_piece(piece->length, piece->total);
        }
        co_await keep_waiting(from, keep, disk);
    }
    co_await keep_waiting(from, keep, disk);
}

struct Fetch {
    std::string name; // "the update package"
    std::string url;
    std::string_view accept;
    std::chrono::milliseconds limit; // the whole transfer; 0 for none
    std::chrono::milliseconds stall; // a transfer slower than `stall_rate` over this long fails; 0: no watch
    std::uint32_t stall_rate = 1;    // bytes a second
    // The whole transfer's limit from the announced length; empty for none beyond `limit`.
    std::function<std::chrono::milliseconds(std::optional<std::uint64_t> length)> limit_for_length;
    std::size_t cap;
    bool https_only;
    // The text of a reply that is no success, given its status ("404 Not Found").
    std::function<std::string(const std::string& status)> status_failure;
    Keep keep;
    // Where `keep` runs when it blocks on the disk: never the transport thread, which every request of
    // the program shares, nor a worker. Null: it runs on the awaiting task.
    base::asio::thread_pool* disk = nullptr;
};

tl::unexpected<UpdaterError> failure(base::Error error) {
    return tl::unexpected(UpdaterError{std::move(error)});
}

tl::unexpected<UpdaterError> failure(platform::InstallError error) {
    return tl::unexpected(UpdaterError{std::move(error.error), error.permission_denied});
}

// As long as the announced length takes at the slowest rate we wait out (a length that is not announced
// counts as the cap), never less than the floor and never more than the ceiling, whatever the host says.
std::chrono::milliseconds download_limit(std::optional<std::uint64_t> length, std::size_t cap) {
    const std::uint64_t bytes = length.value_or(cap);
    const auto at_slowest = std::chrono::milliseconds(bytes * 1000 / SLOWEST_RATE);
    return std::min(std::max(at_slowest, base::durations().update_download_floor),
                    base::durations().update_download_ceiling);
}

// GETs an address piece by piece on the shared transport, handing each piece to `keep`.
base::Task<tl::expected<void, UpdaterError>> fetch(Fetch what, Updater::OnPiece on_piece) {
    if (auto ok = check_address(what.url, what.https_only); !ok) {
        co_return failure(ok.error());
    }
    auto executor = co_await base::asio::this_coro::executor;
    auto into = std::make_shared<Receiving>(std::move(executor), what.name, what.cap);
    auto keep = std::make_shared<const Keep>(std::move(what.keep));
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
    plan.stall_rate = what.stall_rate;
    plan.limit_for_length = std::move(what.limit_for_length);
    plan.protocols = what.https_only ? "https" : "http,https";
    plan.max_redirects = MAX_REDIRECTS;
    plan.valve = into->valve;
    // On the transport thread: the piece is only set aside for the awaiting task to keep.
    plan.sink = [into](const api::transport::Outcome& head, std::string_view piece) {
        using api::transport::Take;
        std::lock_guard lock(into->mutex);
        if (!into->open || into->refused) {
            return Take::Stop;
        }
        if (head.status >= 300 && head.status <= 399) {
            return Take::Taken; // the body of a redirect is not ours
        }
        if (head.status < 200 || head.status > 299) {
            return Take::Stop; // its status says what failed
        }
        const auto total = api::transport::announced_length(head);
        if ((total && *total > into->cap) || into->received + piece.size() > into->cap) {
            into->refused =
                UpdaterError{base::Error(fmt::format("{} is larger than {} bytes", into->name, into->cap))};
            return Take::Stop;
        }
        // Held back while the disk is behind, rather than kept in memory without end: the bytes set
        // aside are being kept, and the task lets the transfer go on once they are.
        if (!into->waiting.empty() && into->waiting.size() + piece.size() > WRITE_BUFFER_BYTES) {
            into->held = true;
            return Take::Later;
        }
        into->waiting.append(piece);
        into->received += piece.size();
        into->pieces->send({piece.size(), total});
        return Take::Taken;
    };

    using namespace base::asio::experimental::awaitable_operators;
    auto outcome = co_await base::on_strand(transfer(std::move(plan), into) &&
                                            forward(into, std::move(keep), what.disk, std::move(on_piece)));
    std::lock_guard lock(into->mutex);
    if (into->refused) {
        co_return tl::unexpected(std::move(*into->refused));
    }
    if (!outcome) {
        co_return failure(base::Error("the transfer was cancelled"));
    }
    if (!*outcome) {
        co_return failure(outcome->error());
    }
    const api::transport::Outcome& done = **outcome;
    if (done.stalled) {
        co_return failure(base::Error(fmt::format("the download of {} stalled: {}", what.name, done.cause)));
    }
    if (done.too_slow) {
        co_return failure(
            base::Error(fmt::format("the download of {} was too slow: {}", what.name, done.cause)));
    }
    if (done.failed && !done.head_complete) {
        co_return failure(
            base::Error(done.cause)
                .context(fmt::format("error sending request for url ({})", api::display_url(what.url))));
    }
    if (done.status < 200 || done.status > 299) {
        co_return failure(base::Error(what.status_failure(api::status_text(done.status))));
    }
    if (done.failed) {
        co_return failure(base::Error(done.cause)
                              .context(fmt::format("error reading response body for url ({})",
                                                   api::display_url(what.url))));
    }
    co_return tl::expected<void, UpdaterError>();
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
    auto body = std::make_shared<std::string>();
    Fetch what{
        .name = "the release manifest",
        .url = settings_.endpoint,
        .accept = "application/json",
        .limit = base::durations().update_check,
        .stall = std::chrono::milliseconds(0),
        .limit_for_length = {},
        .cap = MAX_MANIFEST_BYTES,
        .https_only = https_only_,
        .status_failure = [](const std::string& status) { return "the release host answered " + status; },
        .keep = [body](std::string_view piece) -> tl::expected<void, UpdaterError> {
            body->append(piece);
            return {};
        }};
    OnPiece no_progress;
    auto fetched = co_await fetch(std::move(what), std::move(no_progress));
    if (!fetched) {
        co_return tl::unexpected(std::move(fetched.error().error));
    }
    co_return read_manifest(*body, settings_.platform, running_, settings_.current_version);
}

base::Task<tl::expected<std::unique_ptr<platform::StagedPackage>, UpdaterError>>
Updater::download(Release release, OnPiece on_piece, base::asio::thread_pool& disk) const {
    auto stage = [installer = settings_.installer] { return installer->stage(); };
    auto staged = co_await base::run_blocking(disk, std::move(stage));
    if (!staged) {
        co_return failure(std::move(staged.error()));
    }
    if (!*staged) {
        co_return failure(std::move(staged->error()));
    }
    // Shared with the jobs that write it: one still running when the download is given up keeps the file
    // until it ends, and the file goes with it.
    auto file = std::make_shared<std::unique_ptr<platform::StagedPackage>>(std::move(**staged));
    Fetch what{.name = "the update package",
               .url = release.url,
               .accept = "application/octet-stream",
               .limit = std::chrono::milliseconds(0),
               .stall = base::durations().update_stall,
               .stall_rate = STALL_RATE,
               .limit_for_length =
                   [cap = settings_.max_package_bytes](std::optional<std::uint64_t> length) {
                       return download_limit(length, cap);
                   },
               .cap = settings_.max_package_bytes,
               .https_only = https_only_,
               .status_failure =
                   [](const std::string& status) { return "Download request failed with status: " + status; },
               .keep = [file](std::string_view bytes) -> tl::expected<void, UpdaterError> {
                   if (auto written = (*file)->write(bytes); !written) {
                       return failure(std::move(written.error()));
                   }
                   return {};
               },
               .disk = &disk};
    auto fetched = co_await fetch(std::move(what), std::move(on_piece));
    if (!fetched) {
        co_return tl::unexpected(std::move(fetched.error()));
    }
    auto finish = [file] { return (*file)->finish(); };
    auto finished = co_await base::run_blocking(disk, std::move(finish));
    if (!finished) {
        co_return failure(std::move(finished.error()));
    }
    if (!*finished) {
        co_return failure(std::move(finished->error()));
    }
    co_return std::move(*file);
}

base::Result<void> Updater::verify(const Release& release, platform::StagedPackage& package) const {
    minisign::Reader read =
        [&package](const std::function<void(std::string_view)>& take) -> base::Result<void> {
        if (auto done = package.read(take); !done) {
            return base::fail(std::move(done.error().error));
        }
        return {};
    };
    auto comment = minisign::verify(read, release.signature, key_);
    if (!comment) {
        return tl::unexpected(comment.error());
    }
    // The manifest is not signed: only the signed comment says which release these bytes are, so an
    // older package's genuine signature cannot pass for the version the manifest names.
    const std::string expected = trusted_comment(release.version, settings_.platform);
    if (*comment != expected) {
        return base::fail(
            base::Error(fmt::format("its trusted comment reads `{}`, not `{}`", *comment, expected))
                .context(fmt::format("the update's signature is not for version {} on {}", release.version,
                                     settings_.platform)));
    }
    return {};
}

tl::expected<void, UpdaterError> Updater::install(platform::StagedPackage& package) const {
    if (auto done = settings_.installer->install(package); !done) {
        return failure(std::move(done.error()));
    }
    return {};
}

} // namespace update
