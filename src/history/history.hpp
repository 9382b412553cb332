#pragma once

#include "api/keep_dictation.hpp"
#include "base/runtime.hpp"
#include "state/dictation_start.hpp"
#include "state/dictation_text.hpp"

#include <cstdint>
#include <memory>
#include <vector>

namespace dictation {
struct Engine;
class FinishingWork;
} // namespace dictation

// The account's dictation history: each delivered dictation, with its recording, when the user keeps
// dictations.
namespace history {

// One upload for the history; the address and account are those the dictation started under.
struct UploadJob {
    dictation::Engine* engine = nullptr; // outlives the run time
    api::DictationRecord record;
    dictation::DictationStart dictation;
    std::shared_ptr<const dictation::FinishingWork> work; // the dictation's finish, still under way
};

// Decides, encodes the recording and starts the upload in the background; returns at once. Runs on the
// finish task.
void keep(dictation::Engine& engine,
          std::vector<std::int16_t> samples,
          dictation::DictationText text,
          dictation::DictationStart dictation,
          std::shared_ptr<const dictation::FinishingWork> work = nullptr);

// The background upload, tried once; success and failure are only logged.
base::Task<void> upload(UploadJob job);

} // namespace history
