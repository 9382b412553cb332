#include "base/log.hpp"
#include "shell/app.hpp"
#include "shell/builder.hpp"
#include "shell/invoke.hpp"
#include "shell/local_origin.hpp"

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
