#pragma once

#include "shell/app.hpp"

#include <deque>
#include <optional>
#include <string>
#include <string_view>

// Who asked for what in a view, as far as its engine tells: the origins that stand for a document, and
// the facts of the latest requests of its documents, for an event that names only an address.
namespace shell {

// "scheme://host[:port]" of an absolute address with a host, the scheme and host in lower case and the
// port as written; empty for any other address (about:, data:, an unreadable one).
std::string origin_of_address(std::string_view address);

// The origin a blob: address carries: that of the document that made it, the only one that can. Empty
// for any other address, and for a blob whose maker is not of the web (http or https).
std::string blob_origin(std::string_view address);

// The facts of the latest main-frame and frame requests of a view's documents. Engines name nobody
// behind a download, only its address: these say who asked for that address. Main thread.
class RecentRequests {
  public:
    // Keeps the facts of a request of `facts.url`; beyond a few, the oldest go.
    void add(NavigationRequest facts);
    // The facts of the newest request of `url` (the fragment aside); else, for a blob: address, its
    // maker as the initiator; else nothing, and nobody to trust.
    std::optional<NavigationRequest> facts_of(std::string_view url) const;

  private:
    std::deque<NavigationRequest> recent_;
};

} // namespace shell
