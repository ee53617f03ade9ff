// libpulse opened with dlopen at first use, and a forwarder for each of its functions the audio
// output calls. Linked, it and the libraries it brings (libsndfile with its codecs) were mapped
// before main; opened here, they load on the thread that opens the output, beside the window's
// building. The name opened is the SONAME of the library built against (SM_LIBPULSE).

#include <pulse/pulseaudio.h>

#include "core/base/shared_library.hpp"

namespace sm::pulse {
namespace {

// constinit makes the compiler build this object at compile time, so it is in place before any
// dynamic initializer runs, and every forwarder below can reach it whatever order static
// constructors run in. It sits in an unnamed namespace, so only this file's forwarders see it.
// SM_LIBPULSE is the SONAME the loader is given.
constinit shared_library::Lazy library{SM_LIBPULSE, "libpulse"};

}  // namespace
}  // namespace sm::pulse

// Each use gives the return type, the function's name, its parameter list in parentheses and the
// same parameter names in parentheses to pass on. These go to SM_FORWARD with this file's library.
// The name and types have to match the declaration pulse/pulseaudio.h gives for that function,
// because the forwarder stands in for it under that name for the callers that include the same
// header.
#define SM_PULSE(ret, name, params, args) SM_FORWARD(sm::pulse::library, ret, name, params, args)

// There is one line per libpulse function the audio output calls, kept in alphabetical order. The
// library is opened here rather than linked, so a new call to a libpulse function with no line
// here leaves its name unresolved. The header's own inline helpers, such as PA_CONTEXT_IS_GOOD and
// PA_STREAM_IS_GOOD, need no line. A function without parameters, like pa_threaded_mainloop_new,
// is written as (void) with an empty argument list.
SM_PULSE(pa_channel_map*, pa_channel_map_init_extend, (pa_channel_map * m, unsigned channels, pa_channel_map_def_t def),
         (m, channels, def))
SM_PULSE(int, pa_context_connect,
         (pa_context * c, const char* server, pa_context_flags_t flags, const pa_spawn_api* api),
         (c, server, flags, api))
SM_PULSE(void, pa_context_disconnect, (pa_context * c), (c))
SM_PULSE(int, pa_context_errno, (const pa_context* c), (c))
SM_PULSE(pa_operation*, pa_context_get_server_info, (pa_context * c, pa_server_info_cb_t cb, void* userdata),
         (c, cb, userdata))
SM_PULSE(pa_operation*, pa_context_get_sink_info_list, (pa_context * c, pa_sink_info_cb_t cb, void* userdata),
         (c, cb, userdata))
SM_PULSE(pa_context_state_t, pa_context_get_state, (const pa_context* c), (c))
SM_PULSE(pa_context*, pa_context_new, (pa_mainloop_api * mainloop, const char* name), (mainloop, name))
SM_PULSE(void, pa_context_set_state_callback, (pa_context * c, pa_context_notify_cb_t cb, void* userdata),
         (c, cb, userdata))
SM_PULSE(void, pa_context_set_subscribe_callback, (pa_context * c, pa_context_subscribe_cb_t cb, void* userdata),
         (c, cb, userdata))
SM_PULSE(pa_operation*, pa_context_subscribe,
         (pa_context * c, pa_subscription_mask_t m, pa_context_success_cb_t cb, void* userdata), (c, m, cb, userdata))
SM_PULSE(void, pa_context_unref, (pa_context * c), (c))
SM_PULSE(size_t, pa_frame_size, (const pa_sample_spec* sample), (sample))
SM_PULSE(void, pa_operation_cancel, (pa_operation * o), (o))
SM_PULSE(pa_operation_state_t, pa_operation_get_state, (const pa_operation* o), (o))
SM_PULSE(void, pa_operation_unref, (pa_operation * o), (o))
SM_PULSE(int, pa_sample_spec_valid, (const pa_sample_spec* sample), (sample))
SM_PULSE(int, pa_stream_begin_write, (pa_stream * p, void** data, size_t* nbytes), (p, data, nbytes))
SM_PULSE(int, pa_stream_cancel_write, (pa_stream * p), (p))
SM_PULSE(int, pa_stream_connect_playback,
         (pa_stream * s, const char* dev, const pa_buffer_attr* attr, pa_stream_flags_t flags, const pa_cvolume* volume,
          pa_stream* sync_stream),
         (s, dev, attr, flags, volume, sync_stream))
SM_PULSE(pa_operation*, pa_stream_cork, (pa_stream * s, int b, pa_stream_success_cb_t cb, void* userdata),
         (s, b, cb, userdata))
SM_PULSE(int, pa_stream_disconnect, (pa_stream * s), (s))
SM_PULSE(pa_operation*, pa_stream_flush, (pa_stream * s, pa_stream_success_cb_t cb, void* userdata), (s, cb, userdata))
SM_PULSE(pa_context*, pa_stream_get_context, (const pa_stream* p), (p))
SM_PULSE(pa_stream_state_t, pa_stream_get_state, (const pa_stream* p), (p))
SM_PULSE(pa_stream*, pa_stream_new,
         (pa_context * c, const char* name, const pa_sample_spec* ss, const pa_channel_map* map), (c, name, ss, map))
SM_PULSE(void, pa_stream_set_moved_callback, (pa_stream * p, pa_stream_notify_cb_t cb, void* userdata),
         (p, cb, userdata))
SM_PULSE(void, pa_stream_set_state_callback, (pa_stream * s, pa_stream_notify_cb_t cb, void* userdata),
         (s, cb, userdata))
SM_PULSE(void, pa_stream_set_underflow_callback, (pa_stream * p, pa_stream_notify_cb_t cb, void* userdata),
         (p, cb, userdata))
SM_PULSE(void, pa_stream_set_write_callback, (pa_stream * p, pa_stream_request_cb_t cb, void* userdata),
         (p, cb, userdata))
SM_PULSE(void, pa_stream_unref, (pa_stream * s), (s))
SM_PULSE(size_t, pa_stream_writable_size, (const pa_stream* p), (p))
SM_PULSE(int, pa_stream_write,
         (pa_stream * p, const void* data, size_t nbytes, pa_free_cb_t free_cb, int64_t offset, pa_seek_mode_t seek),
         (p, data, nbytes, free_cb, offset, seek))
SM_PULSE(const char*, pa_strerror, (int error), (error))
SM_PULSE(void, pa_threaded_mainloop_free, (pa_threaded_mainloop * m), (m))
SM_PULSE(pa_mainloop_api*, pa_threaded_mainloop_get_api, (pa_threaded_mainloop * m), (m))
SM_PULSE(void, pa_threaded_mainloop_lock, (pa_threaded_mainloop * m), (m))
SM_PULSE(pa_threaded_mainloop*, pa_threaded_mainloop_new, (void), ())
SM_PULSE(void, pa_threaded_mainloop_signal, (pa_threaded_mainloop * m, int wait_for_accept), (m, wait_for_accept))
SM_PULSE(int, pa_threaded_mainloop_start, (pa_threaded_mainloop * m), (m))
SM_PULSE(void, pa_threaded_mainloop_stop, (pa_threaded_mainloop * m), (m))
SM_PULSE(void, pa_threaded_mainloop_unlock, (pa_threaded_mainloop * m), (m))
SM_PULSE(void, pa_threaded_mainloop_wait, (pa_threaded_mainloop * m), (m))
