#include "base/log.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/invoke.hpp"
#include "shell/local_origin.hpp"
#include "shell/request_facts.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LocalOrigin, OnlyOurSchemeAndHost) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"orvane://localhost/index.html", true},
        {"orvane://localhost/", true},
        {"orvane://localhost/index.html#settings", true},
        {"ORVANE://LOCALHOST/overlay.html", true},
        {"orvane://localhost.evil.example/index.html", false},
        {"orvane://evil/index.html", false},
        {"orvane://user@localhost/index.html", false},
        {"orvane://localhost:8080/index.html", false},
        {"http://localhost/index.html", false},
        {"https://app.orvane.ai/", false},
        {"orvane-desktop://window/settings", false},
        {"data:text/html,<p>x</p>", false},
        {"about:blank", false},
        {"", false},
    };
    for (const auto& [url, local] : cases) {
        EXPECT_EQ(shell::is_local_url(url), local) << url;
    }
}

// A document of another origin may not bring a page of ours into its view; the program may.
TEST(LocalOrigin, WhoMayBringOurPagesIntoAView) {
    struct Case {
        const char* current;
        const char* target;
        bool by_program;
        bool allowed;
    };
    const Case cases[] = {
        {"", "orvane://localhost/index.html", false, true},                              // the first load
        {"orvane://localhost/index.html", "orvane://localhost/index.html", false, true}, // a reload
        {"https://site.example/", "orvane://localhost/index.html", false, false},        // back, a redirect
        {"https://site.example/", "ORVANE://localhost/index.html", false, false},
        {"about:blank", "orvane://localhost/index.html", false, false},
        {"https://site.example/", "orvane://localhost/index.html", true, true}, // the program's load
        {"https://site.example/", "https://other.example/", false, true},       // not ours to decide
        {"orvane://localhost/index.html", "https://site.example/", false, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::may_navigate(c.current, c.target, c.by_program), c.allowed)
            << c.current << " -> " << c.target << (c.by_program ? " by the program" : "");
    }
}

TEST(LocalOrigin, AViewOfOurPagesGoesNowhereElse) {
    base::log::Capture capture;
    const auto keep = shell::only_our_pages("main");
    EXPECT_TRUE(keep({"orvane://localhost/index.html", "orvane://localhost/index.html"}));
    EXPECT_TRUE(keep({"orvane://localhost/index.html?x", ""}));
    for (const char* url : {"https://evil.example/", "file:///etc/passwd", "orvane-desktop://window/settings",
                            "orvane://evil/index.html", "javascript:alert(1)"}) {
        EXPECT_FALSE(keep({url, "orvane://localhost/index.html"})) << url;
    }
    EXPECT_TRUE(capture.contains(spdlog::level::warn, "orvane_shell",
                                 "the main view shows our pages only; refused https://evil.example/"));
}

TEST(LocalOrigin, PageAddresses) {
    EXPECT_EQ(shell::page_url("overlay.html"), "orvane://localhost/overlay.html");
    EXPECT_EQ(shell::page_url("/index.html"), "orvane://localhost/index.html");
    EXPECT_EQ(shell::page_url("https://app.orvane.ai/x?y=1"), "https://app.orvane.ai/x?y=1");
}

// The origin that stands for a document: a Referer's, an opener's, a blob's maker's.
TEST(RequestFacts, OriginsOfAddresses) {
    const struct {
        const char* address;
        const char* origin;
        const char* blob;
    } cases[] = {
        {"https://App.Example.com/page?q=1#top", "https://app.example.com", ""},
        {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", ""},
        {"https://user:secret@app.example.com/", "https://app.example.com", ""},
        {"blob:https://app.example.com/0f3c-11", "", "https://app.example.com"},
        {"blob:https://app.example.com:8443/0f3c", "", "https://app.example.com:8443"},
        {"blob:null/0f3c", "", ""},
        {"blob:file:///tmp/x", "", ""},
        {"about:blank", "", ""},
        {"data:text/html,<p>x</p>", "", ""},
        {"", "", ""},
        {"not an address", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shell::origin_of_address(c.address), c.origin) << c.address;
        EXPECT_EQ(shell::blob_origin(c.address), c.blob) << c.address;
    }
}

// A download is matched with the newest request of its address, its fragment aside.
TEST(RequestFacts, TheNewestRequestOfAnAddress) {
    shell::RecentRequests recent;
    const auto facts = [](std::string url, std::string initiator) {
        shell::NavigationRequest request;
        request.url = std::move(url);
        request.initiator = std::move(initiator);
        return request;
    };
    recent.add(facts("https://app.example.com/files/report", "https://app.example.com"));
    recent.add(facts("https://app.example.com/files/report#again", "https://ads.example"));
    EXPECT_EQ(recent.facts_of("https://app.example.com/files/report")->initiator, "https://ads.example");
    EXPECT_EQ(recent.facts_of("https://app.example.com/files/report#x")->initiator, "https://ads.example");
    EXPECT_EQ(recent.facts_of("https://app.example.com/files/other"), std::nullopt);
    EXPECT_EQ(recent.facts_of("blob:https://app.example.com/7c1e")->initiator, "https://app.example.com");
    // Only the latest few are kept.
    for (int i = 0; i < 32; ++i) {
        recent.add(facts("https://app.example.com/page/" + std::to_string(i), ""));
    }
    EXPECT_EQ(recent.facts_of("https://app.example.com/files/report"), std::nullopt);
    EXPECT_TRUE(recent.facts_of("https://app.example.com/page/31"));
}

TEST(Relaunch, DropsOnlyTheExactDictateArgument) {
    EXPECT_EQ(shell::relaunch_args({"--dictate", "--background", "--dictate", "--dictate=1", "--Dictate"}),
              (std::vector<std::string>{"--background", "--dictate=1", "--Dictate"}));
    EXPECT_TRUE(shell::relaunch_args({}).empty());
}

TEST(Responder, AnswersOnceWithARejectionAsAJsonString) {
    std::vector<std::pair<bool, std::string>> sent;
    shell::Responder responder([&](bool ok, std::string json) { sent.emplace_back(ok, std::move(json)); });
    responder.reject("Command \"x\" not found");
    responder.resolve("null");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].first);
    EXPECT_EQ(sent[0].second, R"("Command \"x\" not found")");
    EXPECT_TRUE(responder.answered());
}

} // namespace
