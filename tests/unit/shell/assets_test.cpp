/*
 * Checks the steps that turn a requested path into a page with its policy, and the check of what a
 * window may call. A path is resolved to a key of an in-memory table, and the extension of a key
 * gives the content type. The policy is built from a configured text and script sources, then
 * written into the page's head as a meta element. Each step is a function tested on its own with
 * literal input, so no test depends on another.
 */
#include "shell/context.hpp"

#include <gtest/gtest.h>

namespace {

shell::MemoryAssetTable table() {
    return shell::MemoryAssetTable({{"/index.html", "<html>main</html>", {}},
                                    {"/overlay.html", "<html>bar</html>", {"'sha256-inline='"}},
                                    {"/help/index.html", "<html>help</html>", {}},
                                    {"/assets/main-x.js", "js", {}},
                                    {"/a b.css", "css", {}}},
                                   {"'sha256-one='", "'sha256-two='"});
}

TEST(ResolveAsset, FollowsTheFallbacksInOrder) {
    // /overlay is no key, so .html is added. /help has no such page either, so /help/index.html is
    // taken. Percent escapes are decoded before the lookup: %6c is the letter l.
    const auto assets = table();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/overlay.html", "/overlay.html"},
        {"/overlay", "/overlay.html"},
        {"/overlay/", "/overlay.html"},
        {"/help", "/help/index.html"},
        {"/assets/main-x.js", "/assets/main-x.js"},
        {"/a%20b.css", "/a b.css"},
        {"/over%6cay.html", "/overlay.html"},
        {"/nothing/here", "/index.html"}, // an unknown path gets the main page, not a failure
    };
    for (const auto& [path, key] : cases) {
        EXPECT_EQ(shell::resolve_asset_key(assets, path), key) << path;
    }
}

TEST(ResolveAsset, FailsOnlyWithoutAMainPage) {
    const shell::MemoryAssetTable assets({{"/strip.html", "x", {}}}, {});
    EXPECT_EQ(shell::resolve_asset_key(assets, "/strip"), "/strip.html");
    // With no /index.html in the table the last fallback is gone, and the result is empty.
    EXPECT_EQ(shell::resolve_asset_key(assets, "/other"), std::nullopt);
}

TEST(ContentType, ByExtension) {
    EXPECT_EQ(shell::content_type_of("/index.html"), "text/html");
    EXPECT_EQ(shell::content_type_of("/assets/event-1.js"), "text/javascript");
    // Capitals in the extension make no difference.
    EXPECT_EQ(shell::content_type_of("/assets/main.CSS"), "text/css");
    EXPECT_EQ(shell::content_type_of("/icon.png"), "image/png");
}

TEST(PagePolicy, AddsAScriptDirectiveWithSelfAndTheSources) {
    const std::string configured = "default-src 'self'; img-src 'self' data:";
    // Once a policy has script-src, browsers no longer apply default-src to scripts. The new
    // directive must therefore name 'self' again, or the page's own script files would be blocked.
    EXPECT_EQ(shell::page_policy(configured, {"'sha256-a='", "'sha256-b='"}),
              "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-a=' 'sha256-b='");
    EXPECT_EQ(shell::page_policy(configured, {}), configured);
}

TEST(PagePolicy, ExtendsAnExistingScriptDirectiveWithoutRepeatingSelf) {
    // The sources join the directive that is there, because browsers ignore a second script-src in
    // the same policy.
    EXPECT_EQ(shell::page_policy("script-src 'self'; default-src 'none'", {"'sha256-a='"}),
              "script-src 'self' 'sha256-a='; default-src 'none'");
    // 'selfish' only begins like 'self'. Sources are compared whole, so 'self' is still added.
    EXPECT_EQ(shell::page_policy("script-src 'selfish'", {"'sha256-a='"}),
              "script-src 'selfish' 'self' 'sha256-a='");
}

TEST(PolicyMeta, GoesFirstInTheHead) {
    // A policy in a meta element does not cover what stands before it, so it must precede the
    // first script. The head is found here despite its capitals and its attribute.
    const std::string html =
        R"(<!doctype html><html><HEAD lang="en"><script src="/a.js"></script></HEAD></html>)";
    const std::string out = shell::with_policy_meta(html, "default-src 'self'");
    EXPECT_EQ(out, R"(<!doctype html><html><HEAD lang="en"><meta http-equiv="Content-Security-Policy" )"
                   R"(content="default-src 'self'"><script src="/a.js"></script></HEAD></html>)");
}

TEST(PolicyMeta, TheChannelSecretFollowsThePolicy) {
    EXPECT_EQ(shell::with_policy_meta("<head><title>x</title></head>", "default-src 'self'", "c0ffee"),
              R"(<head><meta http-equiv="Content-Security-Policy" content="default-src 'self'">)"
              R"(<meta name="orvane-channel" content="c0ffee"><title>x</title></head>)");
}

TEST(PolicyMeta, IgnoresHeaderElementsAndEscapesTheValue) {
    // <header> begins with the same letters as <head> and must not be taken for it. The quote in
    // the value is escaped, as it would otherwise end the content attribute.
    const std::string out = shell::with_policy_meta("<header></header><head></head>", "a\"<&");
    EXPECT_EQ(
        out,
        R"(<header></header><head><meta http-equiv="Content-Security-Policy" content="a&quot;&lt;&amp;"></head>)");
    // A page without a head gets the element at its very start.
    EXPECT_EQ(shell::with_policy_meta("<p>no head</p>", "x").rfind("<meta", 0), 0u);
}

TEST(Grants, MatchTheWindowOrTheViewLabelExactly) {
    // A grant names a command, then the window labels and the view labels that may use it.
    const std::vector<shell::Grant> grants{{"window:start_dragging", {"main", "overlay"}, {"webapp-strip"}},
                                           {"event:listen", {"main", "overlay"}, {}}};
    EXPECT_TRUE(shell::is_granted(grants, "event:listen", "main", "main"));
    // The window webapp is not listed, but its view webapp-strip is, and one match is enough.
    EXPECT_TRUE(shell::is_granted(grants, "window:start_dragging", "webapp", "webapp-strip"));
    // The same view is refused here, because a grant covers its own command alone.
    EXPECT_FALSE(shell::is_granted(grants, "event:listen", "webapp", "webapp-strip"));
    EXPECT_FALSE(shell::is_granted(grants, "event:listen", "webapp", "webapp-site"));
    EXPECT_FALSE(shell::is_granted(grants, "event:listen", "main*", "x"));
    // A command without a grant is refused, even to the main window.
    EXPECT_FALSE(shell::is_granted(grants, "event:emit", "main", "main"));
}

} // namespace
