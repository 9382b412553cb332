/*
 * Turns a release into default GET replies on one server: a JSON manifest at a fixed path and each
 * package at the path its address names. A release reaches it in two ways, read from a folder with
 * its signatures already made, or described by the caller and signed here with the host's key.
 * Both end in the same step, which applies the requested delivery and faults to the bytes after
 * signing, so the signature still describes the untouched package. The public base address goes
 * into a manifest when it is built, so it has to be set before publishing.
 */
#include "release/release_host.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fake {

namespace {

std::string read_whole(const std::filesystem::path& file) {
    // Binary mode keeps the bytes exactly as they were signed.
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The path of an absolute address, where this host serves what it names.
std::string path_of(const std::string& url) {
    const auto scheme = url.find("://");
    const auto path = scheme == std::string::npos ? std::string::npos : url.find('/', scheme + 3);
    if (path == std::string::npos) {
        throw std::runtime_error("`" + url + "` names no path");
    }
    return url.substr(path);
}

// Manifest address, served path and request lookup all come from here, so they agree for a
// published release.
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

MadeRelease MadeRelease::read(const std::filesystem::path& folder) {
    MadeRelease release;
    release.manifest = read_whole(folder / "latest.json");
    const auto manifest = nlohmann::json::parse(release.manifest);
    // Each platform's file is looked up by the last segment of its address, directly in the
    // folder: ".../v1.2.0/app" reads "app". A missing key or file throws, so no partial release is
    // returned.
    for (const auto& [platform, entry] : manifest.at("platforms").items()) {
        const std::string url = entry.at("url");
        const std::string path = path_of(url);
        release.packages.push_back(
            {platform, url, entry.at("signature"), read_whole(folder / path.substr(path.rfind('/') + 1))});
    }
    return release;
}

MadeRelease MadeRelease::offering_packages_of(const MadeRelease& other) const {
    auto manifest = nlohmann::json::parse(this->manifest);
    MadeRelease offered;
    for (const Entry& entry : other.packages) {
        // Replaces the platform's whole entry, or adds one, while the version and notes stay this
        // release's own. A platform that `other` lacks keeps its old entry, but its package is not
        // carried over.
        manifest["platforms"][entry.platform] = {{"url", entry.url}, {"signature", entry.signature}};
        offered.packages.push_back(entry);
    }
    offered.manifest = manifest.dump(2);
    return offered;
}

void ReleaseHost::serve(const MadeRelease& release, const Package& served_as) {
    Reply manifest;
    manifest.content_type = "application/json";
    manifest.body = release.manifest;
    server_.set_default("GET", std::string(MANIFEST_PATH), manifest);
    for (const MadeRelease::Entry& entry : release.packages) {
        serve_package(path_of(entry.url), entry.bytes, served_as);
    }
}

void ReleaseHost::publish(const Published& release) {
    const Package& package = release.package;
    // Absent notes are written as an explicit null, not left out.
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
    serve_package(package_path(release.version), package.bytes, package);
}

void ReleaseHost::serve_package(const std::string& path, std::string bytes, const Package& serving) {
    Reply reply;
    reply.content_type = "application/octet-stream";
    reply.body = std::move(bytes);
    if (serving.tampered && !reply.body.empty()) {
        // Flips the lowest bit of the middle byte, index 2 of 5, so the length stays the same and
        // only the content gives the change away.
        reply.body[reply.body.size() / 2] ^= 0x01;
    }
    reply.close_delimited = !serving.announce_length;
    reply.body_split = serving.pause_after;
    reply.delay_body = serving.pause;
    reply.trickle_bytes = serving.trickle_bytes;
    reply.trickle_every = serving.trickle_every;
    reply.content_length = serving.announced;
    if (serving.failing_status) {
        // Replaces the whole reply, dropping the body, pauses and length set above, so it has to
        // come after them.
        reply = json_reply(*serving.failing_status, {{"error", "not here"}});
    }
    if (serving.redirected) {
        Reply moved;
        moved.status = 302;
        moved.content_type.reset();
        // The first path only redirects; the package, or its failure, waits at the second.
        // `package_requests` looks up the first path, so it doesn't count the followed request.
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
