// Writes the large seeds of the fuzz corpora, the inputs that once crashed or stalled the program, into
// FOLDER/<target>/, so that megabytes need not be kept in the repository.
//
//   make_seeds FOLDER
#include "support/hostile_inputs.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds FOLDER\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const std::string nested = hostile::nested_arrays(600'000); // 1.2 MB
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"json_records/nested-arrays", nested},
        {"json_records/error-reply-5mb", hostile::small_values(5'000'000, "error")},
        {"json_records/arguments-195kib", hostile::many_members(195 * 1024)},
        {"settings/nested-arrays", nested},
        {"settings/settings-10mb", hostile::small_values(10'000'000, "language")},
        {"reply_check/nested-arrays", "500 application/json\n" + nested},
        {"reply_check/error-reply-5mb", "500 application/json\n" + hostile::small_values(5'000'000, "error")},
        {"recogniser/nested-arrays", nested},
        {"recogniser/long-message", hostile::small_values(5'000'000, "transcription")},
    };
    for (const auto& [name, bytes] : seeds) {
        const auto path = folder / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_seeds: cannot write %s\n", path.string().c_str());
            return 1;
        }
    }
    return 0;
}
