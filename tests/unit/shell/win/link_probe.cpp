// A program on the Windows layer as the builder makes it, with the linked stand-in engine in the
// adapter's place: one window of one page; "echo" answers with the text it is given, "quit" ends the run.
#include "shell/app.hpp"
#include "shell/builder.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>

int main(int argc, char** argv) {
    shell::Context context;
    context.content_security_policy = "default-src 'self'";
    // The page holds no script, so the list of script hash sources stays empty.
    context.assets = std::make_shared<shell::MemoryAssetTable>(
        std::vector<shell::MemoryAssetTable::Entry>{
            {"/index.html", "<!doctype html><html><head></head><body>probe</body></html>", {}}},
        std::vector<std::string>{});
    shell::Builder builder;
    builder
        .invoke_handler([](shell::Invoke& call) {
            if (call.command == "echo") {
                // A body that is not a JSON document gives null here; the loop then runs over an
                // empty span and the answer carries an empty text. If "text" came twice, the last
                // would win.
                const auto* args = std::get_if<base::json::Document>(&call.body);
                std::string text;
                for (const auto& member : args ? args->members() : std::span<const base::json::Member>{}) {
                    if (member.key == "text") {
                        text = std::string(member.value.text());
                    }
                }
                // The answer is JSON text: {"text": "two words"} from the window "main" comes back
                // as "two words" under "heard" and "main" under "from".
                call.responder->resolve(nlohmann::json{{"heard", text}, {"from", call.window}}.dump());
                return true;
            }
            if (call.command == "quit") {
                // Answered before the exit is asked for, as the caller waits for this call to
                // succeed. Status 3 tells this ending from the 1 of a failed build.
                call.responder->resolve("null");
                call.app.exit(3);
                return true;
            }
            // False leaves the command unhandled, which the page sees as "not found".
            return false;
        })
        .setup([](shell::App& app) -> base::Result<void> {
            shell::WindowSpec plan;
            plan.label = "main";
            plan.title = "Probe";
            plan.inner_size = {300, 200};
            shell::ViewSpec view;
            view.url = "index.html";
            plan.views.push_back(view);
            auto made = app.create_window(plan);
            if (!made) {
                // The window's error is passed on as the setup's own, so a probe without its
                // window does not count as set up.
                return base::fail(std::move(made.error()));
            }
            return {};
        });
    auto application = builder.build(std::move(context), argc, argv);
    if (!application) {
        shell::report_fatal(fmt::format("could not start the probe: {:#}", application.error()));
        return 1;
    }
    (*application)->run({});
}
