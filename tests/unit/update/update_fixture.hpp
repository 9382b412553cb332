/*
 * Builds a complete updater around a headless app and a fake release host, so that tests can run
 * an update from the check to the replaced executable. A test publishes a release, runs or starts
 * an update task, and then reads the status, the progress events, the tray labels or the
 * executable's content. The constructor's order matters: folder, executable and staging come
 * first, then the managed state and settings, and last the Updates record that refers to them.
 */
#pragma once

#include "base/durations.hpp"
#include "base/log.hpp"
#include "release/release_host.hpp"
#include "staging.hpp"
#include "state/app_state.hpp"
#include "support/environment.hpp"
#include "support/files.hpp"
#include "support/headless_app.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/pending.hpp"
#include "update/status.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

namespace update_test {

using test::read_file;

// The update state of a headless App against the fake release host; the package replaces a stand-in
// executable in a folder of the test's own, and the settings file lives there too.
class UpdateFixture : public testing::Test {
  protected:
    UpdateFixture() {
        // The process id keeps test processes running side by side apart, and the counter
        // separates fixtures within one process: process 4711 gets orvane-update-4711-0, then
        // orvane-update-4711-1.
        dir_ = std::filesystem::temp_directory_path() /
               ("orvane-update-" + std::to_string(test::process_id()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        test::set_env("APPDATA", dir_.string());
        executable_ = dir_ / "orvane-desktop";
        std::ofstream(executable_) << "the running program";
        std::filesystem::permissions(executable_, std::filesystem::perms(0755));
        staging_.emplace(dir_);

        app_.manage(state_);
        app_.manage(std::make_shared<update::Pending>());
        update::UpdaterSettings settings;
        settings.endpoint = host_.endpoint();
        settings.public_key = host_.key().public_key();
        settings.current_version = "0.1.17";
        settings.installer = update::testing::test_installer(executable_);
        app_.manage(std::make_shared<update::UpdaterSettings>(settings));
        // state() looks up objects managed above, so this cannot move before those calls.
        updates_.emplace(update::Updates{app_, *state_, app_.state<update::Pending>(),
                                         &app_.state<update::UpdaterSettings>()});
        app_.args_ = {"--dictate", "--background"};
        // Labels may arrive from another thread while a started task runs, hence the lock here and
        // in labels().
        update::set_tray_item(updates_->pending, [this](std::string label) {
            std::lock_guard lock(labels_mutex_);
            labels_.push_back(std::move(label));
        });
    }

    ~UpdateFixture() override {
        // The durations belong to the whole process, so limits a test has shortened would
        // otherwise carry over into the next one.
        base::set_durations(base::Durations{});
        test::unset_env("APPDATA");
        std::error_code ec;
        // The error code keeps a failed removal from throwing out of the destructor, which would
        // end the test program.
        std::filesystem::remove_all(dir_, ec);
    }

    template <class T> T run(base::Task<T> task) { return base::block_on(app_.runtime(), std::move(task)); }

    // Runs the task on another thread so that the test can act meanwhile. Keep the returned
    // future: one made by std::async waits in its destructor, so dropping it would block until the
    // task ends.
    template <class T> std::future<T> start(base::Task<T> task) {
        return std::async(std::launch::async,
                          [this, t = std::make_shared<base::Task<T>>(std::move(task))]() mutable {
                              return base::block_on(app_.runtime(), std::move(*t));
                          });
    }

    void publish(const std::string& version, fake::Package package = {}) {
        // The default content names the version, so two releases differ in their bytes and a test
        // can tell which one was installed.
        if (package.bytes.empty()) {
            package.bytes = "#!/bin/sh\necho " + version + "\n";
        }
        fake::Published release;
        release.version = version;
        release.package = std::move(package);
        host_.publish(release);
    }

    std::vector<std::string> labels() {
        std::lock_guard lock(labels_mutex_);
        return labels_;
    }

    std::vector<nlohmann::json> progress() const {
        std::vector<nlohmann::json> out;
        for (const auto& event : app_.events_named("update://progress")) {
            out.push_back(event.payload);
        }
        return out;
    }

    nlohmann::ordered_json status() { return update::update_status(*updates_).to_json(); }
    bool installing() const { return state_->update_installing.load(); }
    std::string executable() const { return read_file(executable_); }

    static int& counter() {
        static int n = 0;
        return n;
    }

    std::filesystem::path dir_;
    std::filesystem::path executable_;
    // Filled in the constructor's body because dir_ is known only there. As it is declared before
    // app_, it is destroyed after it, and the staging folder's settings hold until the app is
    // gone.
    std::optional<update::testing::StagingFolder> staging_;
    fake::ReleaseHost host_;
    test::HeadlessApp app_;
    std::shared_ptr<dictation::AppState> state_ = std::make_shared<dictation::AppState>();
    // The updater's record, as the wiring builds it.
    std::optional<update::Updates> updates_;
    base::log::Capture log_;
    std::mutex labels_mutex_;
    std::vector<std::string> labels_;
};

} // namespace update_test
