#include "shell/asset_serving.hpp"
#include "shell/embedded_assets.hpp"

#include <gtest/gtest.h>

namespace {

// The pages compiled into the Windows program are the built ones, each served with a policy whose
// script sources are 'self' and one hash source for each script file.
TEST(WindowsAssets, ThePagesAreCompiledInWithTheirScriptHashes) {
    auto assets = shell::embedded_assets();
    ASSERT_TRUE(assets);
    const auto keys = assets->keys();
    EXPECT_EQ(keys.size(), 12u);
    std::size_t scripts = 0;
    for (const auto& key : keys) {
        ASSERT_TRUE(assets->get(key)) << key;
        scripts += key.size() > 3 && key.compare(key.size() - 3, 3, ".js") == 0;
    }
    EXPECT_EQ(scripts, 5u);
    for (const char* page : {"index.html", "overlay.html", "strip.html"}) {
        const auto served = shell::serve_asset(assets.get(), "default-src 'self'", "s3cret",
                                               std::string("orvane://localhost/") + page, "");
        ASSERT_EQ(served.status, shell::AssetResponse::Status::Ok) << page;
        const auto script_src = served.policy.substr(served.policy.find("script-src"));
        EXPECT_EQ(std::count(script_src.begin(), script_src.end(), ' '), 6) << script_src;
        EXPECT_NE(script_src.find("'self' 'sha256-"), std::string::npos) << script_src;
        EXPECT_NE(served.body.find("<meta name=\"orvane-channel\" content=\"s3cret\">"), std::string::npos);
    }
}

} // namespace
