// A program on the Windows layer that restarts itself once: the first run (given a file name and more)
// asks for a restart with "--again" and its own arguments when it is ready; the run that starts writes the
// arguments it was given after the file name to that file.
#include "shell/win/win_app.hpp"
#include "support/stand_in_web_view.hpp"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--again") {
        std::ofstream out(args[1], std::ios::binary);
        for (std::size_t i = 2; i < args.size(); ++i) {
            out << args[i] << '\n';
        }
        return 0;
    }
    shell::win::WinApp* running = nullptr;
    auto engine = std::make_unique<test::StandInEngine>(
        [&running](std::function<void()> fn) { running->post_main(std::move(fn)); });
    shell::win::WinApp app(shell::Context{}, shell::win::Handlers{}, args, std::move(engine), std::nullopt);
    running = &app;
    return app.run([](shell::App& app, shell::RunEvent& event) {
        if (event.kind == shell::RunEvent::Kind::Ready) {
            std::vector<std::string> again{"--again"};
            const auto given = app.args();
            again.insert(again.end(), given.begin(), given.end());
            app.restart(again);
        }
    });
}
