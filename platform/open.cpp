// xdg-open started on a target, refusing one that it would read as an option, and its exit
// status turned into an error when it ends in time.

#include "platform/open.hpp"

#include <cerrno>
#include <cstring>

#include "platform/process.hpp"

namespace sm::desktop {

Status open_in_default_app(const std::string& target, std::chrono::milliseconds limit) {
    // xdg-open would take "-..." as one of its own options.
    if (target.empty() || target.front() == '-') return fail(Error(ErrorKind::Io, std::strerror(EINVAL)));
    process::Options options;
    options.capture = false;
    options.keep_group = true;
    auto child = process::spawn({"xdg-open", target}, options);
    if (!child) return fail(child.error());
    auto status = child->wait_for(limit);
    if (!status) {
        child->release();
        return {};
    }
    if (!status->ok())
        return fail(Error::io("xdg-open ended with " + (status->signal ? "signal " + std::to_string(status->signal)
                                                                      : "status " + std::to_string(status->code))));
    return {};
}

}  // namespace sm::desktop
