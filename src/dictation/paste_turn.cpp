#include "dictation/paste_turn.hpp"

namespace dictation {

base::Task<bool> PasteTurnReceiver::wait(std::chrono::steady_clock::duration limit) const {
    // Closing the channel is the only signal: the wait ends with nothing either way, or with the timeout.
    auto waited = co_await base::with_timeout(state_->done.receive(), limit);
    co_return waited.has_value();
}

void PasteTurnSender::release() {
    if (auto state = std::exchange(state_, nullptr)) {
        state->releases.fetch_add(1);
        state->done.close();
    }
}

std::pair<PasteTurnSender, std::shared_ptr<PasteTurnReceiver>>
make_paste_turn(base::asio::any_io_executor executor) {
    auto state = std::make_shared<PasteTurnReceiver::State>(std::move(executor));
    return {PasteTurnSender(state), std::shared_ptr<PasteTurnReceiver>(new PasteTurnReceiver(state))};
}

} // namespace dictation
