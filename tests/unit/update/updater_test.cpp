/*
 * Runs the updater against a local fake release host, from reading the manifest to a package that
 * passed its signature check, and stops short of installing it. A test publishes a release, has it
 * offered through a check, then downloads it; the fixture's download helper also verifies the
 * staged file and reads it back, so one call covers the whole path. Order matters: the release
 * must be published before it can be offered. Time limits are set outside the updater, through
 * base::set_durations, so tests shorten them before the transfer and the fixture's destructor puts
 * the defaults back. One test swaps the real staging for a disk held shut by a condition variable,
 * to see which threads write and what waits for them.
 */
#include "base/durations.hpp"
#include "platforms.hpp"
#include "release/release_host.hpp"
#include "staging.hpp"
#include "support/environment.hpp"
#include "support/eventually.hpp"
#include "support/files.hpp"
#include "support/trusted_certificate.hpp"
#include "tls/tls_front.hpp"
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using update::testing::OTHER_PLATFORM;
using update::testing::THIS_PLATFORM;

namespace fs = std::filesystem;
using test::read_file;
using namespace std::chrono_literals;

// Repeats the alphabet, so each byte depends on its position and a lost, doubled or swapped
// stretch normally shows when the result is compared. 28 bytes end in "ab" again; a size of 0
// gives an empty package.
std::string package_bytes(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// A body that is not JSON at all, for the case where something other than a manifest answers at
// the endpoint.
fake::Reply html_reply() {
    fake::Reply reply;
    reply.body = "<html>";
    reply.content_type = "text/html";
    return reply;
}

// The updater against the fake release host; its packages are staged for a stand-in executable in a
// folder of the test's own, and never installed.
class UpdaterTest : public testing::Test {
  protected:
    UpdaterTest() {
        static int made = 0;
        dir_ = fs::temp_directory_path() /
               ("orvane-updater-" + std::to_string(test::process_id()) + "-" + std::to_string(made++));
        fs::create_directories(dir_);
        executable_ = dir_ / "orvane-desktop";
        std::ofstream(executable_) << "the running program";
        staging_.emplace(dir_);
    }
    // The durations outlive the fixture, so a test that shortened them would otherwise pass its
    // limits on to the next one. The removal takes an error code because an exception must not
    // leave a destructor.
    ~UpdaterTest() override {
        base::set_durations(base::Durations{});
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // Returned by value, so a test can change one field, such as the cap or the installer, and
    // pass the result to create. The running version defaults to 0.1.17, one step below the 0.1.18
    // that most tests publish.
    update::UpdaterSettings settings(std::string running = "0.1.17") {
        update::UpdaterSettings s;
        s.endpoint = host_.endpoint();
        s.public_key = host_.key().public_key();
        s.current_version = std::move(running);
        s.installer = update::testing::test_installer(executable_);
        return s;
    }

    // Builds a new updater on each call, so nothing one updater might remember from an earlier
    // transfer carries over into the next step of a test.
    update::Updater updater(std::string running = "0.1.17") {
        auto made = update::Updater::create(settings(std::move(running)));
        EXPECT_TRUE(made) << made.error().chain();
        return *made;
    }

    // Waits on the test's own thread until the check is done. The result has three outcomes: an
    // error, a success holding nothing when there is no newer release, and a success holding the
    // release.
    base::Result<std::optional<update::Release>> check(const update::Updater& u) {
        return base::block_on(runtime_, u.check());
    }

    // What one run of the helper below saw. The pieces are kept on failure too, as they are
    // recorded while the transfer runs.
    struct Downloaded {
        base::Result<std::string> bytes; // read back from the staged file once it passed its check
        std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces;
    };

    // Takes the updater's steps in the order they depend on each other: download to a staged file,
    // verify that file, and only then read it back. The first failure ends the run and becomes the
    // error in bytes. The staged package is local to this function, so it is dropped on return;
    // that is why tests can look for leftovers beside the program right after the call.
    Downloaded download(const update::Updater& u, update::Release release) {
        // Replaced on each path out of the function, so a test that ever sees this text knows no
        // result was stored.
        Downloaded out{base::fail("not run"), {}};
        // Captures out by reference, which holds because block_on does not return before the
        // download has ended.
        update::Updater::OnPiece on_piece = [&](std::size_t length, std::optional<std::uint64_t> total) {
            out.pieces.emplace_back(length, total);
        };
        auto staged = base::block_on(runtime_, u.download(release, std::move(on_piece), runtime_.blocking()));
        if (!staged) {
            out.bytes = base::fail(staged.error().error);
            return out;
        }
        if (auto checked = u.verify(release, **staged); !checked) {
            out.bytes = base::fail(checked.error());
            return out;
        }
        std::string bytes;
        auto read = (*staged)->read([&](std::string_view piece) { bytes.append(piece); });
        out.bytes = read ? base::Result<std::string>(bytes) : base::fail(read.error().error);
        return out;
    }

    // Serves 0.1.18 with this package.
    void publish(fake::Package package) {
        fake::Published release;
        release.version = "0.1.18";
        release.package = std::move(package);
        host_.publish(release);
    }

    // Asks with the default settings, whatever settings the test uses for the download itself.
    // When nothing is offered it records the failure and returns an empty release instead of
    // dereferencing nothing, so the test goes on and fails with a message rather than a crash.
    update::Release offered() {
        auto found = check(updater());
        EXPECT_TRUE(found && *found) << (found ? "nothing offered" : found.error().chain());
        return found && *found ? **found : update::Release{};
    }

    // The files staged for the executable, and their sizes.
    std::map<std::string, std::uintmax_t> beside() const {
        return update::testing::staged_files(executable_);
    }
    // Nothing staged is left beside the program, once a write still under way when the download ended
    // is over: the file goes with its last write.
    bool nothing_beside() const {
        return test::eventually([&] { return beside().empty(); });
    }

    fs::path dir_;
    fs::path executable_;
    // Optional because it needs the folder's path, which is only worked out in the constructor's
    // body.
    std::optional<update::testing::StagingFolder> staging_;
    fake::ReleaseHost host_;
    // Declared last and so destroyed first: the run time goes while the host and the staging
    // folder it may still be working with exist.
    base::Runtime runtime_;
};

TEST_F(UpdaterTest, OffersOnlyAStrictlyGreaterVersionForThisPlatform) {
    struct Case {
        const char* published;
        std::string platform;
        bool offered;
    };
    // Versions are compared by semantic version order, not as text. 0.2.0-rc.1 ranks below 0.2.0
    // but above 0.1.17, so it is offered; an equal version is not.
    const Case cases[] = {
        {"0.1.18", THIS_PLATFORM, true},     {"0.2.0-rc.1", THIS_PLATFORM, true},
        {"0.1.17", THIS_PLATFORM, false},  // the running version
        {"0.1.16", THIS_PLATFORM, false},  // a rollback, however well signed
        {"0.1.18", OTHER_PLATFORM, false}, // not built for this platform
        {"0.1.18", "darwin-aarch64", false},
    };
    for (const auto& c : cases) {
        fake::Published release;
        release.version = c.published;
        release.package.bytes = "program";
        release.package.platform = c.platform;
        host_.publish(release);
        auto found = check(updater());
        ASSERT_TRUE(found) << c.published << ": " << found.error().chain();
        // Having nothing to offer is a success with an empty value, not an error, which is why the
        // result itself is asserted first.
        EXPECT_EQ(found->has_value(), c.offered) << c.published << " for " << c.platform;
        if (*found) {
            EXPECT_EQ((*found)->version, c.published);
            EXPECT_EQ((*found)->current_version, "0.1.17");
            EXPECT_EQ((*found)->body, release.notes);
            EXPECT_EQ((*found)->url, host_.package_url(c.published));
        }
    }
    // The last request belongs to the last case; the header carries the running version, not the
    // one on offer.
    const auto request = host_.manifest_requests().back();
    EXPECT_EQ(request.header("User-Agent"), "Orvane-Desktop/0.1.17");
}

TEST_F(UpdaterTest, ABrokenManifestIsAnErrorWithItsReason) {
    struct Case {
        fake::Reply reply;
        const char* message;
        const char* chain_has;
    };
    // The two failing statuses have JSON bodies, yet the error names the status: it is judged
    // before the body is read as a manifest. The rest answer 200 and fail at successive points of
    // the reading: a missing field, a version that does not parse, a platform entry without its
    // signature, and a body that is no JSON.
    const Case cases[] = {
        {fake::json_reply(500, {{"error", "down"}}), "the release host answered 500 Internal Server Error",
         ""},
        {fake::json_reply(404, {{"error", "gone"}}), "the release host answered 404 Not Found", ""},
        {fake::json_reply(200, {{"version", "0.1.18"}}), "the release manifest could not be read",
         "missing field `platforms`"},
        {fake::json_reply(200, {{"version", "soon"}, {"platforms", nlohmann::json::object()}}),
         "the release manifest could not be read", "`soon` is not a semantic version"},
        {fake::json_reply(200, {{"version", "0.1.18"}, {"platforms", {{THIS_PLATFORM, {{"url", "x"}}}}}}),
         "the release manifest could not be read", "missing field `signature`"},
        {html_reply(), "the release manifest could not be read", ""},
    };
    for (const auto& c : cases) {
        host_.answer_manifest(c.reply);
        auto found = check(updater());
        ASSERT_FALSE(found) << c.message;
        EXPECT_EQ(found.error().message(), c.message);
        // An empty chain_has is found at position 0 of any text, so those cases check the message
        // alone.
        EXPECT_NE(found.error().chain().find(c.chain_has), std::string::npos) << found.error().chain();
    }
}

// The head comes after 2000 ms against a limit of 200 ms. The manifest also lacks its platforms
// and would fail if it were read, so the two texts compared at the end are what show that time ran
// out.
TEST_F(UpdaterTest, AHostThatDoesNotAnswerInTimeFailsTheCheck) {
    base::Durations d;
    d.update_check = std::chrono::milliseconds(200);
    base::set_durations(d);
    auto slow = fake::json_reply(200, {{"version", "0.1.18"}});
    slow.delay_head = std::chrono::milliseconds(2000);
    host_.answer_manifest(slow);
    auto found = check(updater());
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message(), "error sending request for url (" + host_.endpoint() + ")");
    EXPECT_EQ(found.error().root(), "operation timed out");
}

// Each piece reports its own length, not a running total, so the lengths must add up to 300'000.
// The total is the same in each report, or absent throughout when the host announces no length.
TEST_F(UpdaterTest, DownloadsReportEveryPieceWithTheAnnouncedTotalOrNone) {
    const std::string bytes = package_bytes(300'000);
    for (bool announce : {true, false}) {
        fake::Published release;
        release.version = "0.1.18";
        release.package.bytes = bytes;
        release.package.announce_length = announce;
        // The pause after the first 1000 bytes splits the body, so that at least two pieces arrive
        // even on a fast local connection.
        release.package.pause_after = 1000;
        release.package.pause = std::chrono::milliseconds(50);
        host_.publish(release);
        auto got = download(updater(), offered());
        ASSERT_TRUE(got.bytes) << got.bytes.error().chain();
        EXPECT_EQ(*got.bytes, bytes);
        ASSERT_GE(got.pieces.size(), 2u);
        std::size_t sum = 0;
        for (const auto& [length, total] : got.pieces) {
            sum += length;
            EXPECT_EQ(total, announce ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
        }
        EXPECT_EQ(sum, bytes.size());
    }
}

// The manifest's address answers with a redirect, and the bytes that come back must be those of
// the place it leads to.
TEST_F(UpdaterTest, FollowsTheHostsRedirectToThePackage) {
    fake::Published release;
    release.version = "0.1.18";
    release.package.bytes = "the next program";
    release.package.redirected = true;
    host_.publish(release);
    auto got = download(updater(), offered());
    ASSERT_TRUE(got.bytes) << got.bytes.error().chain();
    EXPECT_EQ(*got.bytes, "the next program");
}

// Each case breaks one thing and expects its own message, so a check that fails for the wrong
// reason is noticed. Three arrive whole and fail on their signature; the 404 fails before there is
// a package to verify.
TEST_F(UpdaterTest, APackageThatFailsItsCheckGivesAnError) {
    using Faults = fake::SigningKey::Faults;
    struct Case {
        const char* what;
        fake::Package package;
        const char* message;
    };
    const std::string bytes = package_bytes(5000);
    const Case cases[] = {
        {"tampered", {.bytes = bytes, .tampered = true}, "the update package does not match its signature"},
        {"wrong key id",
         {.bytes = bytes, .signature_faults = Faults{.other_key_id = true}},
         "the update was signed with another key"},
        {"bad trusted comment",
         {.bytes = bytes, .signature_faults = Faults{.changed_trusted_comment = true}},
         "the trusted comment of the update's signature does not match it"},
        {"failing status",
         {.bytes = bytes, .failing_status = 404},
         "Download request failed with status: 404 Not Found"},
    };
    for (const auto& c : cases) {
        publish(c.package);
        auto got = download(updater(), offered());
        ASSERT_FALSE(got.bytes) << c.what;
        // Compares only the start of the message, which leaves room for details after it.
        EXPECT_EQ(got.bytes.error().message().substr(0, std::string_view(c.message).size()), c.message)
            << c.what;
        EXPECT_TRUE(nothing_beside()) << c.what << ": nothing of it is kept";
    }
    EXPECT_EQ(read_file(executable_), "the running program");
}

// The manifest is not signed: only the signature's trusted comment says which release a package is.
TEST_F(UpdaterTest, APackageSignedForAnotherReleaseIsRefused) {
    struct Case {
        const char* what;
        std::optional<std::string> comment; // none: the release tooling's own for this release
        bool accepted;
    };
    const Case cases[] = {
        {"signed for this release", std::nullopt, true},
        {"an older release's package under a newer version", fake::release_comment("0.1.16", THIS_PLATFORM),
         false},
        {"another platform's package", fake::release_comment("9.9.9", OTHER_PLATFORM), false},
        {"minisign's own comment", "timestamp:1767225600\tfile:orvane-desktop\thashed", false},
        {"more than the release", fake::release_comment("9.9.9", THIS_PLATFORM) + " build:7", false},
        {"a version that only starts alike", fake::release_comment("9.9.9.1", THIS_PLATFORM), false},
    };
    const std::string old_build = package_bytes(4000);
    for (const auto& c : cases) {
        fake::Published release;
        release.version = "9.9.9";
        release.package.bytes = old_build;
        release.package.trusted_comment = c.comment;
        host_.publish(release);
        auto got = download(updater(), offered());
        ASSERT_EQ(got.bytes.has_value(), c.accepted) << c.what;
        if (!c.accepted) {
            EXPECT_EQ(got.bytes.error().message(),
                      "the update's signature is not for version 9.9.9 on " + THIS_PLATFORM)
                << c.what;
            // The only case without a comment is the accepted one, so there is a value to
            // dereference here. The root of the error quotes the comment that was found, which
            // tells a maintainer what the package was really signed for.
            EXPECT_NE(got.bytes.error().root().find(*c.comment), std::string::npos)
                << got.bytes.error().chain();
        }
    }
    // Pins the exact text, since whatever signs a release has to produce the same bytes for its
    // package to be accepted.
    EXPECT_EQ(update::trusted_comment("0.1.18", "linux-x86_64"), "version:0.1.18 platform:linux-x86_64");
}

// A host that sends less than STALL_RATE on average over the stall window fails the download as stalled:
// one that stops, before its head or within its body, and one that trickles. One that pauses and goes on,
// or trickles faster, is waited for.
TEST_F(UpdaterTest, ADownloadSlowerThanTheStallRateFailsAsStalled) {
    // A window of one second keeps the test short. Against 1024 bytes a second, 50 bytes every 100
    // ms make 500 and stall, while 1000 bytes every 50 ms make 20'000 and do not. The faster
    // trickle needs about 1.45 seconds for its last 29'000 bytes, so it outlasts the window and
    // shows that slowness alone, above the rate, is not a stall.
    base::Durations d;
    d.update_stall = 1000ms;
    base::set_durations(d);
    struct Case {
        const char* what;
        std::chrono::milliseconds head_delay;
        fake::Package package;
        bool stalls;
    };
    const std::string bytes = package_bytes(60'000);
    const Case cases[] = {
        {"mid-body", 0ms, {.bytes = bytes, .pause_after = 20'000, .pause = 120'000ms}, true},
        {"before the head", 120'000ms, {.bytes = bytes}, true},
        // 500 bytes a second, for two minutes.
        {"a trickle",
         0ms,
         {.bytes = bytes, .pause_after = 1000, .trickle_bytes = 50, .trickle_every = 100ms},
         true},
        {"a short pause", 0ms, {.bytes = bytes, .pause_after = 20'000, .pause = 300ms}, false},
        // 20 KB a second.
        {"a faster trickle",
         0ms,
         {.bytes = package_bytes(30'000), .pause_after = 1000, .trickle_bytes = 1000, .trickle_every = 50ms},
         false},
    };
    for (const auto& c : cases) {
        publish(c.package);
        // Fetched before the delay below is put in place, so that only the package request meets a
        // silent host.
        const auto found = offered();
        if (c.head_delay.count() > 0) {
            fake::Reply silent;
            silent.delay_head = c.head_delay;
            // The server's routes are paths, so the base address is cut from the package's
            // address. The reply needs no content: the download must give up long before its head
            // is sent.
            host_.server().set_default("GET", found.url.substr(host_.server().base_url().size()), silent);
        }
        auto got = download(updater(), found);
        if (!c.stalls) {
            ASSERT_TRUE(got.bytes) << c.what << ": " << got.bytes.error().chain();
            EXPECT_EQ(*got.bytes, c.package.bytes);
            continue;
        }
        ASSERT_FALSE(got.bytes) << c.what;
        EXPECT_EQ(got.bytes.error().message(),
                  "the download of the update package stalled: less than 1024 bytes a second arrived for 1 "
                  "second")
            << c.what;
        EXPECT_TRUE(nothing_beside()) << c.what;
    }
}

// A host that keeps up the stall rate is still bounded: the whole download may take the time its announced
// length needs at SLOWEST_RATE (the cap's length when it announces none), the floor when that is less, and
// never more than the ceiling, whatever it announces.
TEST_F(UpdaterTest, AWholeDownloadIsLimitedByItsAnnouncedLength) {
    // The length decides between floor and ceiling. 40'000 bytes at 16 KiB a second need about 2.4
    // seconds, so a floor of 5 seconds wins; 48 KiB need 3 seconds, which beats a floor of 1
    // second but yields to a ceiling of 2. The hosts that are cut off would need ten seconds or
    // more, so they run into each of these limits while staying above the stall rate.
    const std::string bytes = package_bytes(40'000);
    // 4 KB a second, four times the stall rate: ten seconds for the 40 KB, twelve for 48 KiB.
    const fake::Package trickling{
        .bytes = bytes, .pause_after = 1000, .trickle_bytes = 200, .trickle_every = 50ms};
    fake::Package unannounced = trickling;
    unannounced.announce_length = false;
    fake::Package longer = trickling;
    longer.bytes = package_bytes(48 * 1024);
    struct Case {
        const char* what;
        fake::Package package;
        std::size_t cap;
        std::chrono::milliseconds floor;
        std::chrono::milliseconds ceiling;
        const char* limit; // empty: the package arrives
    };
    // Cases that are not about the ceiling take the default one, far enough away not to decide
    // them.
    const auto ceiling = base::Durations{}.update_download_ceiling;
    const Case cases[] = {
        {"announced, under the floor", trickling, update::MAX_PACKAGE_BYTES, 5000ms, ceiling, "5 seconds"},
        {"not announced, the cap under the floor", unannounced, 50'000, 5000ms, ceiling, "5 seconds"},
        // 48 KiB at the slowest rate allowed (16 KiB a second) and 64 KiB: the length decides.
        {"announced, over the floor", longer, update::MAX_PACKAGE_BYTES, 1000ms, ceiling, "3 seconds"},
        {"not announced, the cap over the floor", unannounced, 64 * 1024, 1000ms, ceiling, "4 seconds"},
        // The cap's 512 MiB would be nine hours at the slowest rate, and 48 KiB three seconds.
        {"not announced, the cap over the ceiling", unannounced, update::MAX_PACKAGE_BYTES, 1000ms, 2000ms,
         "2 seconds"},
        {"announced, over the ceiling", longer, update::MAX_PACKAGE_BYTES, 1000ms, 2000ms, "2 seconds"},
        // 40 KB a second: one second.
        {"in time",
         {.bytes = bytes, .pause_after = 1000, .trickle_bytes = 2000, .trickle_every = 50ms},
         update::MAX_PACKAGE_BYTES,
         5000ms,
         ceiling,
         ""},
    };
    for (const auto& c : cases) {
        // Starts from the defaults in each round, so no case inherits the floor or ceiling of the
        // one before.
        base::Durations d;
        d.update_download_floor = c.floor;
        d.update_download_ceiling = c.ceiling;
        base::set_durations(d);
        publish(c.package);
        auto capped = settings();
        capped.max_package_bytes = c.cap;
        // The release is found by an updater with the default cap and downloaded by the capped
        // one, so the cap under test acts on the download alone.
        auto got = download(*update::Updater::create(capped), offered());
        if (std::string(c.limit).empty()) {
            ASSERT_TRUE(got.bytes) << c.what << ": " << got.bytes.error().chain();
            continue;
        }
        ASSERT_FALSE(got.bytes) << c.what;
        EXPECT_EQ(got.bytes.error().message(),
                  std::string("the download of the update package was too slow: it was not done within ") +
                      c.limit)
            << c.what;
        EXPECT_TRUE(nothing_beside()) << c.what;
    }
}

namespace {

// A disk whose writes wait until the test lets them go: what the updater wrote, in which batches, and
// whether every write ran on the run time's blocking pool.
struct SlowDisk {
    explicit SlowDisk(base::asio::thread_pool& pool) : pool(pool) {}

    base::asio::thread_pool& pool;
    // Guards the fields below, which the pool's threads change while the test's thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // Stays true once set, so the first write is held and the later ones pass straight through.
    bool let_go = false;
    bool waiting = false; // a write is held
    std::string written;
    std::vector<std::size_t> batches;
    // Only ever goes from true to false: one call off the pool is remembered whatever follows.
    bool on_the_pool = true;

    void release() {
        std::lock_guard lock(mutex);
        let_go = true;
        changed.notify_all();
    }
};

class SlowPackage final : public platform::StagedPackage {
  public:
    explicit SlowPackage(std::shared_ptr<SlowDisk> disk) : disk_(std::move(disk)) {}
    // Tells the test that a write has begun, then blocks its thread until release is called.
    // Waiting gives the mutex up, which lets the test look at the state and call release
    // meanwhile. The piece is recorded only after the wait, as a real disk has nothing to show for
    // a write that still hangs.
    tl::expected<void, platform::InstallError> write(std::string_view piece) override {
        std::unique_lock lock(disk_->mutex);
        disk_->on_the_pool = disk_->on_the_pool && disk_->pool.get_executor().running_in_this_thread();
        disk_->waiting = true;
        disk_->changed.notify_all();
        disk_->changed.wait(lock, [&] { return disk_->let_go; });
        disk_->waiting = false;
        disk_->batches.push_back(piece.size());
        disk_->written.append(piece);
        return {};
    }
    tl::expected<void, platform::InstallError> finish() override {
        std::lock_guard lock(disk_->mutex);
        disk_->on_the_pool = disk_->on_the_pool && disk_->pool.get_executor().running_in_this_thread();
        return {};
    }
    // Hands over everything written as a single piece, whatever batches it came in. The callback
    // runs with the mutex held, so it must not call back into this package.
    tl::expected<void, platform::InstallError>
    read(const std::function<void(std::string_view)>& piece) override {
        std::lock_guard lock(disk_->mutex);
        piece(disk_->written);
        return {};
    }

  private:
    std::shared_ptr<SlowDisk> disk_;
};

// Gives out packages that all write to the one disk it was made with. Installing is refused
// outright, so a test that got that far by mistake would see an error instead of a false success.
class SlowDiskInstaller final : public platform::UpdateInstaller {
  public:
    explicit SlowDiskInstaller(std::shared_ptr<SlowDisk> disk) : disk_(std::move(disk)) {}
    tl::expected<std::unique_ptr<platform::StagedPackage>, platform::InstallError> stage() override {
        return std::make_unique<SlowPackage>(disk_);
    }
    tl::expected<void, platform::InstallError> install(platform::StagedPackage&) override {
        return tl::unexpected(platform::InstallError{base::Error("not in this test")});
    }

  private:
    std::shared_ptr<SlowDisk> disk_;
};

} // namespace

// The package is written on the blocking pool, never on the transport thread that every request of the
// program shares: while a write hangs, the release manifest is fetched all the same. Meanwhile the download
// waits for the disk, with no more than WRITE_BUFFER_BYTES held in memory, and longer than the stall window
// without failing as stalled.
TEST_F(UpdaterTest, ThePackageIsWrittenOffTheTransferThreadAndWaitsForTheDisk) {
    base::Durations d;
    d.update_stall = 1000ms;
    base::set_durations(d);
    // Three full buffers and a remainder. With no batch above one buffer this takes at least four
    // writes, so the count checked at the end fails if the package were collected in memory and
    // written at once.
    const std::string bytes = package_bytes(3 * update::WRITE_BUFFER_BYTES + 12'345);
    publish({.bytes = bytes});
    const auto found = offered();
    auto disk = std::make_shared<SlowDisk>(runtime_.blocking());
    auto slow = settings();
    slow.installer = std::make_shared<SlowDiskInstaller>(disk);
    const auto u = *update::Updater::create(slow);

    // Runs on a thread of its own because block_on holds its caller until the download ends, and
    // the download cannot end before this thread releases the disk.
    auto downloaded = std::async(std::launch::async, [&] {
        return base::block_on(runtime_, u.download(found, {}, runtime_.blocking()));
    });
    {
        // The manifest check proves something only while a write is really hanging, so the test
        // waits for that first. The flag is tested under the mutex, so a write that began earlier
        // is not missed.
        std::unique_lock lock(disk->mutex);
        ASSERT_TRUE(disk->changed.wait_for(lock, 10s, [&] { return disk->waiting; })) << "no write began";
    }
    // The time limit turns a blocked transport thread into a failure instead of a test that hangs.
    // The outer result is the timeout's, the one inside it the check's own, and within that the
    // offered release.
    auto checked = base::block_on(runtime_, base::with_timeout(updater().check(), 10s));
    ASSERT_TRUE(checked) << "the manifest waited for the disk";
    EXPECT_TRUE(*checked && **checked) << "the manifest offered nothing";
    std::this_thread::sleep_for(2500ms); // two and a half stall windows with the disk stuck
    disk->release();

    auto staged = downloaded.get();
    ASSERT_TRUE(staged) << staged.error().error.chain();
    // The download is over by now, but the fields are still read under their mutex, as everywhere
    // else.
    std::lock_guard lock(disk->mutex);
    EXPECT_EQ(disk->written, bytes);
    EXPECT_TRUE(disk->on_the_pool) << "a write or the finish ran off the blocking pool";
    EXPECT_GT(disk->batches.size(), 2u);
    for (const std::size_t batch : disk->batches) {
        EXPECT_LE(batch, update::WRITE_BUFFER_BYTES);
    }
}

// The package goes to the disk as it arrives: half of it is in the staged file beside the program while
// the host pauses, and the file goes when the download is abandoned.
TEST_F(UpdaterTest, ThePackageStreamsToAFileBesideTheProgram) {
    // The host sends exactly half and then pauses for two minutes, far longer than the test should
    // last. The first half must reach the file without waiting for more to come.
    publish({.bytes = package_bytes(400'000), .pause_after = 200'000, .pause = 120'000ms});
    const auto found = offered();
    auto u = updater();
    // Looks again every 5 ms until one file of exactly 200'000 bytes is there. It has no limit of
    // its own; the download it races against ends it. The lambda is kept in a variable because the
    // coroutine reaches its captures through it, so it must live until the race is over.
    auto half_on_disk = [this]() -> base::Task<bool> {
        for (;;) {
            const auto files = beside();
            if (files.size() == 1 && files.begin()->second == 200'000) {
                co_return true;
            }
            (void)co_await base::sleep_for(5ms);
        }
    };
    using namespace base::asio::experimental::awaitable_operators;
    // The operator returns when the first of the two finishes and cancels the other. Index 1 means
    // the half was seen on the disk, and the cancelled download is the abandoned one whose file
    // must go.
    auto first = base::block_on(runtime_, u.download(found, {}, runtime_.blocking()) || half_on_disk());
    EXPECT_EQ(first.index(), 1u) << "the download ended before half of it was on the disk";
    EXPECT_TRUE(nothing_beside()) << "an abandoned download leaves nothing";
}

// What the host announces bounds what is read: more than announced is not read, less is a failed read, and
// an announced length above the cap is refused at once.
TEST_F(UpdaterTest, APackageOfAnotherLengthThanAnnouncedFails) {
    // The body is 20'000 bytes each time, under the cap of 50'000. Announcing 10'000 stops the
    // reading there, and half a package cannot match the signature of the whole; announcing 30'000
    // leaves the read 10'000 short when the body ends. In the last case only the announcement is
    // above the cap, so that alone must be enough to refuse it.
    const std::string bytes = package_bytes(20'000);
    struct Case {
        const char* what;
        std::size_t announced;
        std::string message;
    };
    const Case cases[] = {
        {"announced shorter", 10'000, "the update package does not match its signature"},
        {"announced longer", 30'000,
         "error reading response body for url (" + host_.package_url("0.1.18") + ")"},
        {"announced above the cap", 100'000, "the update package is larger than 50000 bytes"},
    };
    for (const auto& c : cases) {
        publish({.bytes = bytes, .announced = c.announced});
        auto capped = settings();
        capped.max_package_bytes = 50'000;
        auto got = download(*update::Updater::create(capped), offered());
        ASSERT_FALSE(got.bytes) << c.what;
        EXPECT_EQ(got.bytes.error().message(), c.message) << c.what;
        EXPECT_TRUE(nothing_beside()) << c.what;
    }
}

// Twice the cap, with and without an announced length. Without one there is nothing to refuse in
// advance, so the limit has to be applied to the bytes as they arrive; both ways end in the same
// message.
TEST_F(UpdaterTest, APackageLargerThanTheCapIsCutOff) {
    for (bool announce : {true, false}) {
        fake::Published release;
        release.version = "0.1.18";
        release.package.bytes = package_bytes(200'000);
        release.package.announce_length = announce;
        host_.publish(release);
        auto capped = settings();
        capped.max_package_bytes = 100'000;
        auto got = download(*update::Updater::create(capped), offered());
        ASSERT_FALSE(got.bytes);
        EXPECT_EQ(got.bytes.error().message(), "the update package is larger than 100000 bytes");
        EXPECT_TRUE(nothing_beside());
    }
}

TEST_F(UpdaterTest, FromAnHttpsEndpointOnlyHttpsPackagesAreFetched) {
    auto secure = settings();
    secure.endpoint = "https://127.0.0.1:1/latest.json";
    auto updater = update::Updater::create(secure);
    ASSERT_TRUE(updater) << updater.error().chain();
    // Filled in by hand, as a check would have to reach the https endpoint, where this test has no
    // host. The address is the fake host's plain http one.
    update::Release release;
    release.version = "0.1.18";
    release.url = host_.package_url("0.1.18");
    auto got = download(*updater, release);
    ASSERT_FALSE(got.bytes);
    EXPECT_EQ(got.bytes.error().message(), "`" + release.url + "` is not an https address");
    // The refusal comes before any connection: the host, which could have served the package, was
    // never asked.
    EXPECT_TRUE(host_.package_requests("0.1.18").empty());
}

// Over HTTPS the release host is trusted only through the system's roots, read anew for each transfer: a
// release found while its authority was trusted is not downloaded once the system trusts it no more.
TEST_F(UpdaterTest, OverHttpsOnlyTheSystemsRootsAreTrusted) {
    fake::TlsFront front(host_.server().port());
    // Has to come before publish, so that the addresses handed out lead through the TLS front and
    // not straight to the plain server behind it.
    host_.set_public_base(front.base_url());
    const std::string bytes = package_bytes(4000);
    publish({.bytes = bytes});
    const std::string refusal = "SSL certificate problem: self-signed certificate";

    auto untrusted = check(updater());
    ASSERT_FALSE(untrusted);
    EXPECT_EQ(untrusted.error().root(), refusal) << untrusted.error().chain();

    // Declared outside the block so that the release outlives the trust it was found under.
    update::Release found;
    {
        // The certificate counts as a system root only until the end of this block.
        test::TrustedCertificate trust(front.certificate().cert_pem);
        found = offered();
        auto got = download(updater(), found);
        ASSERT_TRUE(got.bytes) << got.bytes.error().chain();
        EXPECT_EQ(*got.bytes, bytes);
    }
    auto withdrawn = download(updater(), found);
    ASSERT_FALSE(withdrawn.bytes);
    EXPECT_EQ(withdrawn.bytes.error().root(), refusal) << withdrawn.bytes.error().chain();
    // The one request is from the download inside the block. The later one failed in the TLS
    // handshake, before any request was sent.
    EXPECT_EQ(host_.package_requests("0.1.18").size(), 1u);
}

// Settings are judged when the updater is created, so a wrong one shows up there and not at the
// first check. "0.1" fails because a semantic version has three numbers. For the endpoint only the
// refusal is checked, not its wording.
TEST_F(UpdaterTest, SettingsThatCannotServeAreRefused) {
    auto bad_key = settings();
    bad_key.public_key = "bm90IGEga2V5";
    EXPECT_EQ(update::Updater::create(bad_key).error().message(), "reading the update key");
    auto bad_version = settings("0.1");
    EXPECT_EQ(update::Updater::create(bad_version).error().message(), "`0.1` is not a semantic version");
    auto bad_endpoint = settings();
    bad_endpoint.endpoint = "ftp://example.com/latest.json";
    EXPECT_FALSE(update::Updater::create(bad_endpoint));
}

} // namespace
