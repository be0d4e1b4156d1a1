// What the JavaScript module needs beyond the C interface: the listings,
// the image file and a diff's text handed to JavaScript block by block,
// and where orvdis_run keeps its fields. Everything else is called as it
// is.
#include <emscripten/em_js.h>
#include <emscripten/em_macros.h>
#include <orvdis/orvdis.h>

#include <cstddef>
#include <cstdint>

// Hands a block to the function the module registered under `listener`;
// its answer (0, or an error number to refuse the block) is the sink's.
// A throw is caught on the JavaScript side, never through the listing.
EM_JS(int, orvdis_web_block, (int listener, const char* bytes, size_t size),
      { return Module["onListingBlock"](listener, bytes, size); });

namespace {

int to_listener(void* context, const char* bytes, std::size_t size) {
    return orvdis_web_block(*static_cast<int*>(context), bytes, size);
}

}  // namespace

extern "C" {

// The disassembly, with `path` in its heading, the native listing and the
// image file, each to the listener: the listing call's error number.
EMSCRIPTEN_KEEPALIVE int orvdis_web_emit_disassembly(const orvdis_image* image, const char* path,
                                                     int listener) {
    return orvdis_emit_disassembly(image, path, to_listener, &listener);
}

EMSCRIPTEN_KEEPALIVE int orvdis_web_emit_native(const orvdis_image* image, int listener) {
    return orvdis_emit_native(image, to_listener, &listener);
}

EMSCRIPTEN_KEEPALIVE int orvdis_web_emit_image(const orvdis_image* image, int listener) {
    return orvdis_emit_image(image, to_listener, &listener);
}

// A diff's text, as orvdis_emit_diff gives it, to the listener.
EMSCRIPTEN_KEEPALIVE int orvdis_web_emit_diff(const orvdis_diff* diff, const orvdis_image* old_image,
                                              const orvdis_image* new_image, const char* old_name,
                                              const char* new_name, unsigned context, unsigned flags,
                                              int listener) {
    return orvdis_emit_diff(diff, old_image, new_image, old_name, new_name, context, flags, to_listener,
                            &listener);
}

// orvdis_run's layout, for the module to read the runs in place: its size,
// then the offsets of kind, old_start, new_start and length.
EMSCRIPTEN_KEEPALIVE const std::uint32_t* orvdis_web_run_layout() {
    static constexpr std::uint32_t layout[] = {
        sizeof(orvdis_run),
        offsetof(orvdis_run, kind),
        offsetof(orvdis_run, old_start),
        offsetof(orvdis_run, new_start),
        offsetof(orvdis_run, length),
    };
    return layout;
}
}
