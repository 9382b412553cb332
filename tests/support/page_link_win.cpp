/*
 * Pairs a background thread, which reads the program's lines, with test calls that wait for what
 * those lines report. The thread accepts one connection and files each line by view number under
 * the mutex, then signals the condition variable. view_showing and call wait on that signal until
 * their match appears, the time runs out or the connection ends.
 */
#include "support/page_link_win.hpp"

namespace test {

base::Result<std::unique_ptr<PageLink>> PageLink::open() {
    auto listener = LineListener::open();
    if (!listener) {
        return base::fail(std::move(listener.error()));
    }
    return std::unique_ptr<PageLink>(new PageLink(std::move(*listener)));
}

PageLink::PageLink(std::unique_ptr<LineListener> listener) : listener_(std::move(listener)) {
    // Started in the body, not the initialiser list, because the thread uses members declared
    // after accepting_, which must be constructed first.
    accepting_ = std::thread([this] {
        auto program = listener_->accept();
        if (!program) {
            return;
        }
        // The thread reads through a plain pointer without the mutex, so that call can send while
        // a read blocks. It stays valid because program_ is not replaced and the destructor joins
        // before members go.
        LineSocket* reading = program.get();
        {
            std::lock_guard lock(mutex_);
            program_ = std::move(program);
        }
        while (auto line = reading->read_line()) {
            take(*line);
        }
        // Waiters test ended_, so this wakes them at once instead of leaving them to their time
        // limit.
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
    });
}

PageLink::~PageLink() {
    // Closing the listener releases a thread still waiting in accept; shutting the connection down
    // releases one waiting in read_line.
    listener_->close();
    {
        std::lock_guard lock(mutex_);
        if (program_) {
            program_->shut_down();
        }
    }
    // Joined after the lock is released, because the thread takes the same mutex before it
    // finishes.
    accepting_.join();
}

void PageLink::take(const std::string& line) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object and so is
    // dropped below.
    const auto message = nlohmann::json::parse(line, nullptr, false);
    if (!message.is_object() || !message.contains("view")) {
        return;
    }
    const int view = message["view"].get<int>();
    std::lock_guard lock(mutex_);
    if (message.contains("document")) {
        documents_[view] = message["document"].get<std::string>();
    } else if (message.contains("posted")) {
        // The posted message travels as JSON text inside a JSON string, so it is parsed a second
        // time here.
        posted_[view].push_back(nlohmann::json::parse(message["posted"].get<std::string>(), nullptr, false));
    }
    changed_.notify_all();
}

std::optional<int> PageLink::view_showing(const std::string& url, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    std::optional<int> found;
    // The condition is tested before the first wait, so a document already reported is found at
    // once, even after the link has ended. The map is ordered, so the lowest view number wins when
    // several show the address.
    changed_.wait_for(lock, limit, [&] {
        for (const auto& [view, document] : documents_) {
            if (document == url) {
                found = view;
                return true;
            }
        }
        return ended_;
    });
    return found;
}

base::Result<nlohmann::json> PageLink::call(int view,
                                            const std::string& command,
                                            const nlohmann::json& args,
                                            std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!program_) {
        return base::fail("no program is linked");
    }
    const int id = next_call_++;
    // Counted under the lock before sending: the reading thread cannot file the answer until
    // wait_for releases the mutex. With 3 messages already there, the search starts at index 3 and
    // skips older ones.
    const std::size_t seen = posted_[view].size();
    if (!program_->send_line(
            nlohmann::json{{"view", view}, {"id", id}, {"command", command}, {"body", args.dump()}}.dump())) {
        return base::fail("the program's link has ended");
    }
    std::optional<nlohmann::json> answer;
    changed_.wait_for(lock, limit, [&] {
        const auto& messages = posted_[view];
        for (std::size_t i = seen; i < messages.size(); ++i) {
            // Other messages may arrive in between; the id ties the answer to this call. They stay
            // in the list for posted().
            if (messages[i].value("kind", "") == "answer" && messages[i].value("id", 0) == id) {
                answer = messages[i];
                return true;
            }
        }
        return ended_;
    });
    // Reached both when time runs out and when the link ends first.
    if (!answer) {
        return base::failf("{} was not answered", command);
    }
    // The value is again JSON text in a string; an answer without one reads as null, and one
    // without "ok" counts as failed.
    const auto value = nlohmann::json::parse(answer->value("json", "null"), nullptr, false);
    if (!answer->value("ok", false)) {
        return base::failf("{} failed: {}", command, value.dump());
    }
    return value;
}

std::vector<nlohmann::json> PageLink::posted(int view) const {
    std::lock_guard lock(mutex_);
    // find, unlike the index operator, works on a const map and adds no entry for an unknown view.
    auto it = posted_.find(view);
    return it == posted_.end() ? std::vector<nlohmann::json>{} : it->second;
}

bool PageLink::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

} // namespace test
