#pragma once

#include "shell/context.hpp"

#include <memory>
#include <string>

namespace shell {

// The pages built from web/ and compiled into the program (only programs that link the embedded pages
// define this).
std::shared_ptr<const AssetTable> embedded_assets();

// An asset table over compiled-in resources under `prefix`, described by the "manifest.json" there:
// {"entries": [keys], "script_sources": [...], "inline_sources": {key: [...]}}. Nothing when the manifest
// is missing or unreadable.
std::shared_ptr<const AssetTable> resource_assets(const std::string& prefix);

} // namespace shell
