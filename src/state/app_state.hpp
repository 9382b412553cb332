#pragma once

#include "base/guarded.hpp"
#include "base/tenancy.hpp"
#include "state/settings.hpp"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace secrets {
struct Session;
}
namespace api {
struct Bootstrap;
}
namespace stream {
struct SttTokenCache;
}
namespace audio {
class PreparedCapture;
}
namespace hotkey {
class GestureTracker;
}

namespace dictation {

struct ActiveDictation;
struct WarmMicrophone;
class PasteTurnReceiver;

// A capture readied ahead of the next dictation, with the microphone id it was prepared for.
struct PreparedSlot {
    std::shared_ptr<audio::PreparedCapture> capture;
    std::optional<std::string> microphone_id;
};

// The one record of shared state. Every part has its own lock (or is atomic); a lock is held only to
// read, copy, take out, store or compare its value, never across a wait, and locks are taken one at a
// time, except the gesture tracker's lock around the `active` lock and the `warm` lock around the
// `prepared` one. Members whose types other modules define are held through owning pointers; an empty
// pointer is the empty member.
struct AppState {
    base::Guarded<Settings> settings{Settings::defaults()};
    base::Guarded<std::shared_ptr<secrets::Session>> session;
    base::Guarded<std::shared_ptr<api::Bootstrap>> bootstrap;
    base::Guarded<std::shared_ptr<stream::SttTokenCache>> stt_token;
    base::Guarded<std::shared_ptr<ActiveDictation>> active;
    base::Guarded<std::shared_ptr<PasteTurnReceiver>> paste_turn;
    base::Guarded<std::shared_ptr<WarmMicrophone>> warm;
    base::Guarded<std::optional<PreparedSlot>> prepared;
    base::Guarded<std::shared_ptr<hotkey::GestureTracker>> tracker;
    base::Guarded<std::optional<std::string>> last_text;
    base::Guarded<std::optional<bool>> pending_latched;

    // The bar's one owner counter: every start and every finish draws its next value (take_bar), and a
    // step may change the bar only while the value it drew is still the newest (owns_bar).
    std::atomic<std::uint64_t> generation{0};
    // The id of the newest start, which finishes leave alone: it guards the interim text, which keeps
    // showing the words a finishing dictation still receives until a newer start takes the bar. It
    // cannot be `generation`, which the finish has already moved on.
    std::atomic<std::uint64_t> current_dictation{0};
    std::atomic<bool> starting{false};
    std::atomic<bool> released_early{false};
    std::atomic<bool> preparing{false};
    // An update is downloading or installing (update::install): a check leaves what it found alone.
    std::atomic<bool> update_installing{false};
    // The install itself runs, from the package's signature check to the restart: no dictation starts
    // meanwhile, since the restart would cut it off.
    std::atomic<bool> update_applying{false};
    // Finishes and history uploads under way (FinishingWork): off the air, yet the restart of an
    // update would still cut them off.
    std::atomic<std::uint32_t> finishing{0};

    // Held to take the bar (the increment of `generation`) and to change the bar for an id: the test
    // "does `id` still own the bar?" and the change it allows are then one step that no newer start or
    // finish can fall into. Taken alone, or before the settings lock.
    std::mutex bar;

    // Raised at every sign-in and sign-out: work that read the session under an older value must not
    // store a session or cache anything for the account.
    std::atomic<std::uint64_t> account_epoch{0};

    // Serialises writes of the settings file so that it always ends with the newest copy.
    struct SettingsSaves {
        std::mutex write;
        std::uint64_t taken = 0;   // copies made (under the settings lock)
        std::uint64_t written = 0; // the newest copy on disk (under `write`)
    } saves;

    // The microphone's readiness threads, which run detached and may outlive the application's state,
    // act on it only through tickets of this. Last, so that it ends first.
    base::Tenancy tenancy;
};

// One finish, from the moment it takes the dictation off the air until its delivery and its history
// upload are over: every step that carries it holds a reference.
class FinishingWork {
  public:
    explicit FinishingWork(AppState& state) : state_(state) { state_.finishing.fetch_add(1); }
    ~FinishingWork() { state_.finishing.fetch_sub(1); }
    FinishingWork(const FinishingWork&) = delete;
    FinishingWork& operator=(const FinishingWork&) = delete;

  private:
    AppState& state_;
};

// True while a dictation is on the air or a start is on its way.
inline bool is_busy(const AppState& state) {
    const bool active =
        state.active.with([](const std::shared_ptr<ActiveDictation>& slot) { return slot != nullptr; });
    return active || state.starting.load();
}

} // namespace dictation
