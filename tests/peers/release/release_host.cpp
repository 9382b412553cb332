#include "release/release_host.hpp"

namespace fake {

namespace {

std::string package_path(const std::string& version) {
    return "/Brindlecode/orvane-releases/releases/download/v" + version + "/orvane-desktop";
}

} // namespace

std::string release_comment(const std::string& version, const std::string& platform) {
    return "version:" + version + " platform:" + platform;
}

ReleaseHost::ReleaseHost(std::uint16_t port, const std::string& address)
    : ReleaseHost(SigningKey(), port, address) {}

ReleaseHost::ReleaseHost(SigningKey key, std::uint16_t port, const std::string& address)
    : key_(std::move(key)), server_(port, address) {}

std::string ReleaseHost::base() const { return public_base_.empty() ? server_.base_url() : public_base_; }

void ReleaseHost::set_public_base(std::string base) { public_base_ = std::move(base); }

std::string ReleaseHost::endpoint() const { return base() + std::string(MANIFEST_PATH); }

std::string ReleaseHost::package_url(const std::string& version) const {
    return base() + package_path(version);
}

void ReleaseHost::publish(const Published& release) {
    const Package& package = release.package;
    nlohmann::json manifest{
        {"version", release.version},
        {"notes", release.notes ? nlohmann::json(*release.notes) : nlohmann::json(nullptr)},
        {"pub_date", release.pub_date},
        {"platforms",
         {{package.platform,
           {{"url", package_url(release.version)},
            {"signature",
             key_.sign(package.bytes,
                       package.trusted_comment.value_or(release_comment(release.version, package.platform)),
                       package.signature_faults)}}}}}};
    server_.set_default("GET", std::string(MANIFEST_PATH), json_reply(200, manifest));

    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.body = package.bytes;
    if (package.tampered && !reply.body.empty()) {
        reply.body[reply.body.size() / 2] ^= 0x01;
    }
    reply.close_delimited = !package.announce_length;
    reply.body_split = package.pause_after;
    reply.delay_body = package.pause;
    reply.trickle_bytes = package.trickle_bytes;
    reply.trickle_every = package.trickle_every;
    reply.content_length = package.announced;
    if (package.failing_status) {
        reply = json_reply(*package.failing_status, {{"error", "not here"}});
    }
    const std::string path = package_path(release.version);
    if (package.redirected) {
        Reply moved;
        moved.status = 302;
        moved.content_type.reset();
        moved.headers = {{"Location", path + "-mirror"}};
        server_.set_default("GET", path, moved);
        server_.set_default("GET", path + "-mirror", reply);
    } else {
        server_.set_default("GET", path, reply);
    }
}

void ReleaseHost::answer_manifest(Reply reply) {
    server_.set_default("GET", std::string(MANIFEST_PATH), std::move(reply));
}

std::vector<Request> ReleaseHost::manifest_requests() const {
    return server_.requests_to("GET", std::string(MANIFEST_PATH));
}

std::vector<Request> ReleaseHost::package_requests(const std::string& version) const {
    return server_.requests_to("GET", package_path(version));
}

} // namespace fake
