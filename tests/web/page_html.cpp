// Prints a built page as the program serves it: the content security policy of the program's
// configuration, with the page's script hashes, as the first element of its head.
//   orvane-page-html <page file> [script source]...
#include "lib/context.hpp"
#include "shell/context.hpp"

#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: orvane-page-html <page file> [script source]...\n";
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
        std::cerr << "orvane-page-html: cannot read " << argv[1] << "\n";
        return 1;
    }
    const std::string html{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const std::vector<std::string> sources(argv + 2, argv + argc);
    std::cout << shell::with_policy_meta(html, shell::page_policy(lib::CONTENT_SECURITY_POLICY, sources));
    return 0;
}
