// The Windows layer's start as the program makes it, with nothing else: the builder (with the real
// WebView2 adapter), and the fatal report when it fails.
#include "shell/builder.hpp"

#include <fmt/format.h>

int main(int argc, char** argv) {
    shell::Builder builder;
    auto application = builder.build(shell::Context{}, argc, argv);
    if (!application) {
        shell::report_fatal(fmt::format("could not start Orvane Desktop: {:#}", application.error()));
        return 1;
    }
    return 0;
}
