#pragma once

#include "shell/context.hpp"

#include <string>
#include <string_view>

namespace shell {

// What our local origin answers to one request for a page or a file of ours.
struct AssetResponse {
    enum class Status { Ok, Refused, NotFound };
    Status status = Status::NotFound;
    std::string content_type;
    std::string body;
    // Pages only: the content security policy, also carried as the first element of the page's head.
    std::string policy;
};

// Answers a request for `url` at our local origin from the asset table. `initiator` is the address (or
// origin) of the document that asked, empty for the program's own loads: only those and our own pages
// may load our pages and files, so that a page of another origin cannot put a page that holds the command
// table into its view. Every page goes out with the policy and the channel secret, which only our own
// documents thus hold.
AssetResponse serve_asset(const AssetTable* assets,
                          std::string_view configured_policy,
                          std::string_view channel_secret,
                          std::string_view url,
                          std::string_view initiator);

} // namespace shell
