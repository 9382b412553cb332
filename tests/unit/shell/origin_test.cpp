#include "shell/builder.hpp"
#include "shell/invoke.hpp"
#include "shell/local_origin.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LocalOrigin, OnlyOurSchemeAndHost) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"orvane://localhost/index.html", true},
        {"orvane://localhost/", true},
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
