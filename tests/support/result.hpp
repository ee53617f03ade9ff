#pragma once
// The error of a result, or a marker error when it succeeded, so that a
// test can compare errors without reading the error of a success.

#include "core/base/error.hpp"

namespace sm::test {

template <class T>
Error error_of(const Result<T>& r) {
    if (r) return Error::io(std::string("<succeeded>"));
    return r.error();
}

}  // namespace sm::test
