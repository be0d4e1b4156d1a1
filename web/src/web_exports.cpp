// What the JavaScript module needs beyond the C interface: the listings
// and the image file handed to JavaScript block by block. Everything else
// is called as it is.
#include <emscripten/em_js.h>
#include <emscripten/em_macros.h>
#include <orvdis/orvdis.h>

#include <cstddef>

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
}
