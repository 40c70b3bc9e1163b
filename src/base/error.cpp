/*
 * Builds and reads chains of nested exceptions. rethrow_with_context adds a layer around the
 * exception being handled; the readers go inwards by rethrowing a nested cause and catching it by
 * type. collect recurses through the whole chain for error_chain, whose messages error_line joins,
 * while nested_cause takes a single step.
 */
#include "base/error.hpp"

#include <new>

namespace base {
namespace {

std::string without_nul(const std::string& message) {
    if (message.find('\0') == std::string::npos) return message;
    std::string out;
    for (const char c : message) {
        if (c == '\0') {
            out += "\\x00";
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

Error::Error(const std::string& message) : std::runtime_error(without_nul(message)) {}

void rethrow_with_context(std::string message) {
    try {
        // Rethrown only to sort it by type; with no exception being handled, this would terminate
        // the process.
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        std::throw_with_nested(ContextError(std::move(message)));
    }
}

namespace {

// With `told` set, the enclosing message already includes this one, so it is skipped but its own
// causes are still followed.
void collect(const std::exception& error, std::vector<std::string>& out, bool told = false) {
    if (!told) out.emplace_back(error.what());
    // rethrow_if_nested would terminate on a nested_exception that captured nothing.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested == nullptr || nested->nested_ptr() == nullptr) {
        return;
    }
    try {
        nested->rethrow_nested();
    } catch (const std::exception& cause) {
        collect(cause, out, dynamic_cast<const CauseInMessage*>(&error) != nullptr);
    } catch (...) {
        if (dynamic_cast<const CauseInMessage*>(&error) == nullptr) out.emplace_back("unknown error");
    }
}

}  // namespace

std::vector<std::string> error_chain(const std::exception& error) {
    std::vector<std::string> out;
    collect(error, out);
    return out;
}

std::vector<std::string> error_chain(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return error_chain(e);
    } catch (...) {
        return {"unknown error"};
    }
}

std::string error_line(const std::exception& error) {
    std::string out;
    for (const auto& message : error_chain(error)) {
        // "load" caused by "open" gives "load: open".
        out += out.empty() ? message : ": " + message;
    }
    return out;
}

std::string error_text(const std::exception_ptr& error) {
    // rethrow_exception needs a non-null pointer, so an empty one is answered first.
    if (!error) {
        return "unknown error";
    }
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

const std::exception* nested_cause(const std::exception& error) {
    const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
    if (nested == nullptr || nested->nested_ptr() == nullptr) {
        return nullptr;
    }
    try {
        nested->rethrow_nested();
    } catch (const std::exception& cause) {
        // The cause is owned by `error`'s exception_ptr, so it outlives this frame.
        return &cause;
    } catch (...) {
    }
    // A cause not derived from std::exception also ends the walk here, whereas collect can list it
    // as "unknown error".
    return nullptr;
}

}  // namespace base
