#include "shell/invoke.hpp"

namespace shell {

void Responder::reject(const std::string& text) {
    // The page receives the text as a JSON string, which it decodes to the plain text.
    answer(false, nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

} // namespace shell
