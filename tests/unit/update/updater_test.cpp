#include "base/durations.hpp"
#include "release/release_host.hpp"
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Gives the bytes it was handed, keeping them; nothing is installed anywhere.
class KeepingInstaller final : public platform::UpdateInstaller {
  public:
    tl::expected<void, platform::InstallError> install(std::string_view package) override {
        installed.emplace_back(package);
        return {};
    }
    std::vector<std::string> installed;
};

std::string package_bytes(std::size_t size) {
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) {
        bytes += static_cast<char>('a' + i % 26);
    }
    return bytes;
}

fake::Reply html_reply() {
    fake::Reply reply;
    reply.body = "<html>";
    reply.content_type = "text/html";
    return reply;
}

class UpdaterTest : public testing::Test {
  protected:
    ~UpdaterTest() override { base::set_durations(base::Durations{}); }

    update::UpdaterSettings settings(std::string running = "0.1.17") {
        update::UpdaterSettings s;
        s.endpoint = host_.endpoint();
        s.public_key = host_.key().public_key();
        s.current_version = std::move(running);
        s.installer = installer_;
        return s;
    }

    update::Updater updater(std::string running = "0.1.17") {
        auto made = update::Updater::create(settings(std::move(running)));
        EXPECT_TRUE(made) << made.error().chain();
        return *made;
    }

    base::Result<std::optional<update::Release>> check(const update::Updater& u) {
        return base::block_on(runtime_, u.check());
    }

    struct Downloaded {
        base::Result<std::string> bytes;
        std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> pieces;
        int finished = 0;
    };

    Downloaded download(const update::Updater& u, update::Release release) {
        Downloaded out{base::fail("not run"), {}, 0};
        out.bytes = base::block_on(runtime_, u.download(
                                                 std::move(release),
                                                 [&](std::size_t length, std::optional<std::uint64_t> total) {
                                                     out.pieces.emplace_back(length, total);
                                                 },
                                                 [&] { ++out.finished; }));
        return out;
    }

    update::Release offered() {
        auto found = check(updater());
        EXPECT_TRUE(found && *found) << (found ? "nothing offered" : found.error().chain());
        return found && *found ? **found : update::Release{};
    }

    fake::ReleaseHost host_;
    std::shared_ptr<KeepingInstaller> installer_ = std::make_shared<KeepingInstaller>();
    base::Runtime runtime_;
};

TEST_F(UpdaterTest, OffersOnlyAStrictlyGreaterVersionForThisPlatform) {
    struct Case {
        const char* published;
        const char* platform;
        bool offered;
    };
    const Case cases[] = {
        {"0.1.18", "linux-x86_64", true},    {"0.2.0-rc.1", "linux-x86_64", true},
        {"0.1.17", "linux-x86_64", false},   // the running version
        {"0.1.16", "linux-x86_64", false},   // a rollback, however well signed
        {"0.1.18", "windows-x86_64", false}, // not built for this platform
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
        EXPECT_EQ(found->has_value(), c.offered) << c.published << " for " << c.platform;
        if (*found) {
            EXPECT_EQ((*found)->version, c.published);
            EXPECT_EQ((*found)->current_version, "0.1.17");
            EXPECT_EQ((*found)->body, release.notes);
            EXPECT_EQ((*found)->url, host_.package_url(c.published));
        }
    }
    const auto request = host_.manifest_requests().back();
    EXPECT_EQ(request.header("User-Agent"), "Orvane-Desktop/0.1.17");
}

TEST_F(UpdaterTest, ABrokenManifestIsAnErrorWithItsReason) {
    struct Case {
        fake::Reply reply;
        const char* message;
        const char* chain_has;
    };
    const Case cases[] = {
        {fake::json_reply(500, {{"error", "down"}}), "the release host answered 500 Internal Server Error",
         ""},
        {fake::json_reply(404, {{"error", "gone"}}), "the release host answered 404 Not Found", ""},
        {fake::json_reply(200, {{"version", "0.1.18"}}), "the release manifest could not be read",
         "missing field `platforms`"},
        {fake::json_reply(200, {{"version", "soon"}, {"platforms", nlohmann::json::object()}}),
         "the release manifest could not be read", "`soon` is not a semantic version"},
        {fake::json_reply(200, {{"version", "0.1.18"}, {"platforms", {{"linux-x86_64", {{"url", "x"}}}}}}),
         "the release manifest could not be read", "missing field `signature`"},
        {html_reply(), "the release manifest could not be read", ""},
    };
    for (const auto& c : cases) {
        host_.answer_manifest(c.reply);
        auto found = check(updater());
        ASSERT_FALSE(found) << c.message;
        EXPECT_EQ(found.error().message(), c.message);
        EXPECT_NE(found.error().chain().find(c.chain_has), std::string::npos) << found.error().chain();
    }
}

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

TEST_F(UpdaterTest, DownloadsReportEveryPieceWithTheAnnouncedTotalOrNone) {
    const std::string bytes = package_bytes(300'000);
    for (bool announce : {true, false}) {
        fake::Published release;
        release.version = "0.1.18";
        release.package.bytes = bytes;
        release.package.announce_length = announce;
        release.package.pause_after = 1000;
        release.package.pause = std::chrono::milliseconds(50);
        host_.publish(release);
        auto got = download(updater(), offered());
        ASSERT_TRUE(got.bytes) << got.bytes.error().chain();
        EXPECT_EQ(*got.bytes, bytes);
        EXPECT_EQ(got.finished, 1);
        ASSERT_GE(got.pieces.size(), 2u);
        std::size_t sum = 0;
        for (const auto& [length, total] : got.pieces) {
            sum += length;
            EXPECT_EQ(total, announce ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
        }
        EXPECT_EQ(sum, bytes.size());
    }
}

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
        fake::Published release;
        release.version = "0.1.18";
        release.package = c.package;
        host_.publish(release);
        auto got = download(updater(), offered());
        ASSERT_FALSE(got.bytes) << c.what;
        EXPECT_EQ(got.bytes.error().message().substr(0, std::string_view(c.message).size()), c.message)
            << c.what;
    }
    EXPECT_TRUE(installer_->installed.empty());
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
        {"an older release's package under a newer version", fake::release_comment("0.1.16", "linux-x86_64"),
         false},
        {"another platform's package", fake::release_comment("9.9.9", "windows-x86_64"), false},
        {"minisign's own comment", "timestamp:1767225600\tfile:orvane-desktop\thashed", false},
        {"more than the release", fake::release_comment("9.9.9", "linux-x86_64") + " build:7", false},
        {"a version that only starts alike", fake::release_comment("9.9.9.1", "linux-x86_64"), false},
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
                      "the update's signature is not for version 9.9.9 on linux-x86_64")
                << c.what;
            EXPECT_NE(got.bytes.error().root().find(*c.comment), std::string::npos)
                << got.bytes.error().chain();
        }
    }
    EXPECT_EQ(update::trusted_comment("0.1.18", "linux-x86_64"), "version:0.1.18 platform:linux-x86_64");
}

// A host that stops sending fails the download as stalled, before its head or within its body; one that
// pauses and goes on is waited for, with no cap on the whole transfer.
TEST_F(UpdaterTest, ADownloadThatStopsMovingFailsAsStalled) {
    base::Durations d;
    d.update_stall = std::chrono::milliseconds(1000);
    base::set_durations(d);
    struct Case {
        const char* what;
        std::chrono::milliseconds head_delay;
        std::size_t pause_after;
        std::chrono::milliseconds pause;
        bool stalls;
    };
    const Case cases[] = {
        {"mid-body", std::chrono::milliseconds(0), 20'000, std::chrono::milliseconds(120'000), true},
        {"before the head", std::chrono::milliseconds(120'000), 0, std::chrono::milliseconds(0), true},
        {"a short pause", std::chrono::milliseconds(0), 20'000, std::chrono::milliseconds(300), false},
    };
    const std::string bytes = package_bytes(60'000);
    for (const auto& c : cases) {
        fake::Published release;
        release.version = "0.1.18";
        release.package.bytes = bytes;
        release.package.pause_after = c.pause_after;
        release.package.pause = c.pause;
        host_.publish(release);
        const auto found = offered();
        if (c.head_delay.count() > 0) {
            fake::Reply silent;
            silent.delay_head = c.head_delay;
            host_.server().set_default("GET", found.url.substr(host_.server().base_url().size()), silent);
        }
        auto got = download(updater(), found);
        if (!c.stalls) {
            ASSERT_TRUE(got.bytes) << c.what << ": " << got.bytes.error().chain();
            EXPECT_EQ(*got.bytes, bytes);
            continue;
        }
        ASSERT_FALSE(got.bytes) << c.what;
        EXPECT_EQ(got.bytes.error().message(),
                  "the download of the update package stalled: nothing arrived for 1 second")
            << c.what;
        EXPECT_EQ(got.finished, 0) << c.what;
    }
}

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
        EXPECT_EQ(got.finished, 0);
    }
}

TEST_F(UpdaterTest, FromAnHttpsEndpointOnlyHttpsPackagesAreFetched) {
    auto secure = settings();
    secure.endpoint = "https://127.0.0.1:1/latest.json";
    auto updater = update::Updater::create(secure);
    ASSERT_TRUE(updater) << updater.error().chain();
    update::Release release;
    release.version = "0.1.18";
    release.url = host_.package_url("0.1.18");
    auto got = download(*updater, release);
    ASSERT_FALSE(got.bytes);
    EXPECT_EQ(got.bytes.error().message(), "`" + release.url + "` is not an https address");
    EXPECT_TRUE(host_.package_requests("0.1.18").empty());
}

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
