#include "lib/run.hpp"

#include "base/log.hpp"
#include "lib/context.hpp"
#include "lib/events.hpp"
#include "lib/invoke_handler.hpp"
#include "lib/setup.hpp"
#include "lib/tray.hpp"
#include "lib/wiring.hpp"
#include "platform/update_installer.hpp"
#include "shell/builder.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/thread.hpp"
#include "state/app_state.hpp"
#include "update/pending.hpp"

#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace lib {

namespace {

constexpr std::size_t CONFIG_STACK_BYTES = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& text, int status) {
    shell::report_fatal(text);
    std::exit(status);
}

} // namespace

void run(int argc, char** argv) {
#if defined(__GLIBC__)
    // The program waits in the tray all day. A fixed threshold keeps large buffers (a recording, its
    // sound file, an upload's body) in blocks of their own that go back to the system when freed; glibc
    // would raise it to the largest block freed and keep the next ones in its heap. Few arenas, as the
    // web engine's many threads would each hold one with its free space.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    mallopt(M_ARENA_MAX, 4);
#endif
    // The TLS stack's process-wide set-up, once, before any thread uses it.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);

    // The application, plug-in by plug-in.
    shell::Builder builder;
    // Logging: Info and up, to standard output and to the log file.
    builder.plugin({"logging", [](shell::App&) -> base::Result<void> {
                        base::log::init(true, base::log::default_file());
                        return {};
                    }});
    // The operating-system name is granted to the pages and read by none; nothing to set up.
    builder.plugin({"os", {}});
    // The updater, for the build's release host and key (the configuration record's values).
    builder.plugin({"updater", [](shell::App& app) -> base::Result<void> {
                        update::UpdaterSettings settings;
                        settings.endpoint = UPDATE_ENDPOINT;
                        settings.public_key = UPDATE_PUBLIC_KEY;
                        settings.current_version = VERSION;
                        settings.installer = platform::make_update_installer();
                        // What the last install could not remove as the process ended for it, off the start.
                        boost::asio::post(app.runtime().blocking(),
                                          [] { platform::remove_stale_update_packages(); });
                        app.manage(std::make_shared<update::UpdaterSettings>(std::move(settings)));
                        return {};
                    }});
    // Start at login: the login item starts the program with "--background". It is one of the desktop's
    // platform objects, which the engine's wiring makes together.
    builder.plugin({"autostart", {}});
    // The desktop's platform objects, and the calls of lower modules into higher ones.
    builder.plugin({"engine", [](shell::App& app) -> base::Result<void> {
                        wire_engine(app);
                        return {};
                    }});
    // The shared state, before anything can reach it.
    builder.manage(std::make_shared<dictation::AppState>());
    builder.manage(std::make_shared<update::Pending>());
    // The command table, the set-up hook and the window events.
    builder.invoke_handler(invoke_handler);
    builder.setup(setup);
    builder.on_window_event(on_window_event);

    // The configuration with the embedded pages, built on a thread of its own: it needs a deep stack.
    base::Result<shell::Context> context = base::fail("the configuration was not built");
    auto assets = shell::embedded_assets();
    auto thread =
        shell::run_on_thread_with_stack(CONFIG_STACK_BYTES, [&] { context = build_context(assets); });
    if (!thread) {
        die(fmt::format("unable to create thread with 8MiB stack: {}", thread.error()), 101);
    }
    if (!context) {
        die(fmt::format("failed to create the generated configuration: {:#}", context.error()), 101);
    }

    // The application itself.
    auto application = builder.build(std::move(*context), argc, argv);
    if (!application) {
        die(fmt::format("could not start Orvane Desktop: {:#}", application.error()), 1);
    }
    // The event loop, until the process ends.
    (*application)->run(on_run_event);
    std::abort(); // run() ends the process itself
}

} // namespace lib
