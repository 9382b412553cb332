#pragma once

#include <optional>
#include <string>
#include <string_view>

// Decoding of reply bodies as the WHATWG Encoding Standard does it, for the text of failed replies.
namespace api {

// The encoding's canonical name for a label ("latin1" → "windows-1252"), or nothing for an unknown label.
// Surrounding ASCII white space is dropped and letters are matched ignoring case.
std::optional<std::string_view> resolve_encoding_label(std::string_view label);

// The encoding that a Content-Type header names: its "charset" parameter when the header consists of
// printable ASCII and tabs and parses as a media type; "utf-8" otherwise and for unknown labels.
std::string_view encoding_of_content_type(std::optional<std::string_view> content_type);

// Decodes the bytes as UTF-8 text: a byte-order mark at the start overrides the encoding and is
// dropped, and malformed input becomes U+FFFD.
std::string decode_text(std::string_view bytes, std::string_view encoding);

} // namespace api
