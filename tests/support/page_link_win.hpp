#pragma once

#include "base/error.hpp"
#include "support/line_socket_win.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The test's end of the link to a test build of the program (support/linked_web_view_win.cpp): it hears
// of the documents the program's views load and the messages the program posts to them, and makes the
// calls the pages make. The program is given the port as ORVANE_PAGE_LINK; one program at a time.
namespace test {

class PageLink {
  public:
    static base::Result<std::unique_ptr<PageLink>> open();
    ~PageLink();
    PageLink(const PageLink&) = delete;
    PageLink& operator=(const PageLink&) = delete;

    std::uint16_t port() const { return listener_->port(); }

    // The first view whose document is `url`, once there is one (its number), or nothing in time.
    std::optional<int> view_showing(const std::string& url,
                                    std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The command called by the view's page with the arguments: the answer's value, or its error.
    base::Result<nlohmann::json> call(int view,
                                      const std::string& command,
                                      const nlohmann::json& args = nlohmann::json::object(),
                                      std::chrono::milliseconds limit = std::chrono::seconds(60));
    // The messages the program posted to the view so far, parsed.
    std::vector<nlohmann::json> posted(int view) const;
    // The program's connection has ended.
    bool ended() const;

  private:
    explicit PageLink(std::unique_ptr<LineListener> listener);
    void take(const std::string& line);

    std::unique_ptr<LineListener> listener_;
    std::thread accepting_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::unique_ptr<LineSocket> program_;
    bool ended_ = false;
    std::map<int, std::string> documents_;
    std::map<int, std::vector<nlohmann::json>> posted_;
    int next_call_ = 1;
};

} // namespace test
