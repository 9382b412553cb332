#pragma once

#include "platform/update_installer.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

// The system's own staging of update packages, for tests that run the updater to its end.
namespace update::testing {

// The installer the tests give the updater: the system's own, but on Windows its last step, handing
// the checked package to msiexec and ending the process, is replaced by putting the package's bytes in
// place of `executable`, as Linux's install does, so that a test lives on to see the outcome.
std::unique_ptr<platform::UpdateInstaller> test_installer(const std::filesystem::path& executable);

// The folder the system stages packages in, for a test whose executable is in `dir`: beside it on Linux;
// on Windows a temporary folder of the test's own inside `dir`, the process's while this lives.
class StagingFolder {
  public:
    explicit StagingFolder(const std::filesystem::path& dir);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

  private:
    std::map<std::string, std::string> replaced_; // the variables it changed, with their old values
};

// The files staged for `executable` (its own folder's other files, every file below the staging folder
// on Windows) by name, with their sizes.
std::map<std::string, std::uintmax_t> staged_files(const std::filesystem::path& executable);

} // namespace update::testing
