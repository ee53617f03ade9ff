// The one out-of-line constructor of Error: an I/O failure from a system error code.

#include "core/base/error.hpp"

namespace sm {

Error Error::io(std::error_code code) {
    Error e(ErrorKind::Io, code.message());
    e.code_ = code.value();
    return e;
}

}  // namespace sm
