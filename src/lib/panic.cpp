/*
 * Puts a logging step in front of the process's terminate handler. The installer saves the current
 * handler, and the logger describes the active exception, writes it out and passes control on.
 */
#include "lib/panic.hpp"

#include "base/log.hpp"
#include "shell/builder.hpp"

#include <atomic>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace lib {

namespace {

// The handler that was installed before ours; written once by set-up, then only read.
std::atomic<std::terminate_handler> previous{nullptr};

std::string type_name(const std::type_info* type) {
    if (type == nullptr) {
        return "unknown exception";
    }
    int status = 0;
    // The demangler allocates its result with malloc, so it must be released with free.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(type->name());
}

} // namespace

std::string describe_panic(std::exception_ptr exception) {
    if (!exception) {
        return "terminate called without an active exception";
    }
    try {
        std::rethrow_exception(exception);
    } catch (const shell::Panic& panic) {
        return panic.what();
    } catch (const std::exception& e) {
        return fmt::format("{}: {}", type_name(&typeid(e)), e.what());
    } catch (...) {
        // The type can be read only here, while the exception is being handled.
        return type_name(abi::__cxa_current_exception_type());
    }
}

void log_panic() {
    auto log = base::log::logger("orvane_desktop_lib");
    log->error("panic: {}", describe_panic(std::current_exception()));
    // Flushed now, because the process may abort before buffered lines are written.
    log->flush();
    if (std::terminate_handler next = previous.load(); next != nullptr) {
        next();
    }
    std::abort();
}

void install_panic_hook() {
    std::terminate_handler current = std::get_terminate();
    // Saving log_panic as its own predecessor would make it call itself endlessly.
    if (current == &log_panic) {
        return;
    }
    previous.store(current);
    std::set_terminate(&log_panic);
}

} // namespace lib
