// libsoxr opened with dlopen at first use, and a forwarder for each of its functions the
// resampler calls. The name opened is the SONAME of the library built against (SM_LIBSOXR).

#include "core/media/soxr.hpp"

#include <soxr.h>

#include "core/base/shared_library.hpp"

namespace sm::soxr {

namespace {

constinit shared_library::Lazy library{SM_LIBSOXR, "libsoxr"};

}  // namespace

void load() { library.load(); }

}  // namespace sm::soxr

#define SM_SOXR(ret, name, params, args) SM_FORWARD(sm::soxr::library, ret, name, params, args)

SM_SOXR(soxr_t, soxr_create,
        (double input_rate, double output_rate, unsigned num_channels, soxr_error_t* error,
         soxr_io_spec_t const* io, soxr_quality_spec_t const* quality, soxr_runtime_spec_t const* runtime),
        (input_rate, output_rate, num_channels, error, io, quality, runtime))
SM_SOXR(soxr_error_t, soxr_process,
        (soxr_t resampler, soxr_in_t in, size_t ilen, size_t* idone, soxr_out_t out, size_t olen, size_t* odone),
        (resampler, in, ilen, idone, out, olen, odone))
SM_SOXR(void, soxr_delete, (soxr_t resampler), (resampler))
SM_SOXR(soxr_quality_spec_t, soxr_quality_spec, (unsigned long recipe, unsigned long flags), (recipe, flags))
SM_SOXR(soxr_runtime_spec_t, soxr_runtime_spec, (unsigned num_threads), (num_threads))
SM_SOXR(soxr_io_spec_t, soxr_io_spec, (soxr_datatype_t itype, soxr_datatype_t otype), (itype, otype))
