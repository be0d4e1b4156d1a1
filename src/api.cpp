// The C interface of liborvdis over the loader and the writers: an image
// handle that owns a loaded image, its label flags and the text of its
// fault. Nothing here keeps state between calls, so threads share nothing
// but the images they read.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "image.hpp"
#include "image_out.hpp"
#include "listing.hpp"
#include "opcodes.hpp"
#include "orvdis/orvdis.h"
#include "sources.hpp"

using orvdis::Fault;
using orvdis::Hold;
using orvdis::Image;
using orvdis::LoadFault;
using orvdis::Operands;

static_assert(ORVDIS_OK == orvdis::status_ok && ORVDIS_FAULT == orvdis::status_fault &&
                  ORVDIS_REJECTED == orvdis::status_rejected,
              "the library's statuses are the program's exit statuses");
static_assert(ORVDIS_MAX_COUNT == orvdis::max_count && ORVDIS_OPERAND_SLOTS == orvdis::operand_slots,
              "the header's limits are the loader's");
static_assert(ORVDIS_LABEL_WORD_BITS == orvdis::Labels::word_bits,
              "the header's label words are the image's");
static_assert(ORVDIS_LINE_MAX + 1 <= orvdis::TextOut::line_room,
              "the longest line and its newline fit a line's room");

struct orvdis_image {
    Image image;  // with its label flags
    int status = ORVDIS_OK;
    LoadFault fault;
    const char* message = "";     // a literal, `text`, or `path_text`
    const char* error_text = "";  // the system's, within `path_text`
    char text[32] = {};
    char* path_text = nullptr;  // "PATH: TEXT", taken with new[]

    orvdis_image() = default;
    // A handle that holds only a fault of a fixed text.
    orvdis_image(Fault kind, const char* fixed_text) noexcept
        : status(orvdis::status_of(kind)), fault{kind}, message(fixed_text) {}
    orvdis_image(const orvdis_image&) = delete;
    orvdis_image& operator=(const orvdis_image&) = delete;
    ~orvdis_image() { delete[] path_text; }
};

struct orvdis_sources {
    orvdis::SourceIndex index;
};

static_assert(ORVDIS_NO_FAULT == static_cast<int>(Fault::none) &&
                  ORVDIS_UNOPENABLE == static_cast<int>(Fault::unopenable) &&
                  ORVDIS_BAD_HEADER == static_cast<int>(Fault::invalid) &&
                  ORVDIS_COUNT_TOO_LARGE == static_cast<int>(Fault::too_large) &&
                  ORVDIS_OUT_OF_MEMORY == static_cast<int>(Fault::oom) &&
                  ORVDIS_TRUNCATED == static_cast<int>(Fault::truncated),
              "the header's fault kinds are the loader's faults");

namespace {

// The handle of a load that could not have one of its own: read-only,
// shared by every such load, and never freed.
const orvdis_image out_of_memory(Fault::oom, "oom");

[[nodiscard]] int no_memory(orvdis_image** image) noexcept {
    *image = const_cast<orvdis_image*>(&out_of_memory);
    return ORVDIS_FAULT;
}

// strerror_r comes in two forms: GNU's returns the text, which may not be
// in the buffer; the XSI one returns a status and fills the buffer, with
// "Unknown error N" for a number it does not know, as GNU's does. Only the
// form this C library has is made.
template <typename Result>
const char* error_text(Result result, const char* buffer) noexcept {
    if constexpr (std::is_same_v<Result, char*>) {
        return result;
    } else {
        return buffer;
    }
}

// "PATH: TEXT", as perror writes it without the newline: the text alone
// for an empty path. False when the memory for it cannot be had.
[[nodiscard]] bool describe_unopenable(orvdis_image& handle, const char* path) noexcept {
    char buffer[256] = {};
    const char* const text = error_text(strerror_r(handle.fault.error_number, buffer, sizeof buffer), buffer);
    const std::size_t path_size = std::strlen(path);
    const std::size_t text_size = std::strlen(text);
    const std::size_t lead = path_size == 0 ? 0 : path_size + 2;
    handle.path_text = new (std::nothrow) char[lead + text_size + 1];
    if (handle.path_text == nullptr) {
        return false;
    }
    if (lead != 0) {
        std::memcpy(handle.path_text, path, path_size);
        std::memcpy(handle.path_text + path_size, ": ", 2);
    }
    std::memcpy(handle.path_text + lead, text, text_size + 1);
    handle.message = handle.path_text;
    handle.error_text = handle.path_text + lead;
    return true;
}

// Ends a load: the fault's text, if any. The handle then holds the image,
// which came with its label flags, or only the fault; the shared "oom"
// handle in *image when not even the fault's text could be had.
int finish_load(orvdis_image* handle, int status, LoadFault fault, const char* path,
                orvdis_image** image) noexcept {
    handle->status = status;
    handle->fault = fault;
    if (fault.fault == Fault::unopenable) {
        if (!describe_unopenable(*handle, path)) {
            orvdis_free(handle);
            return no_memory(image);
        }
    } else {
        handle->message = orvdis::describe(fault, handle->text);
    }
    *image = handle;
    return status;
}

// The handle's image when it holds one.
[[nodiscard]] const Image* loaded(const orvdis_image* handle) noexcept {
    return handle != nullptr && handle->status == ORVDIS_OK ? &handle->image : nullptr;
}

// The count, 0 without an image.
[[nodiscard]] std::uint64_t count_of(const orvdis_image* handle) noexcept {
    const Image* const held = loaded(handle);
    return held != nullptr ? held->count : 0;
}

// Checks shared by the field getters: a handle and an output, then j.
[[nodiscard]] int check_index(const orvdis_image* handle, std::uint64_t j, const void* output) noexcept {
    if (handle == nullptr || output == nullptr) {
        return ORVDIS_INVALID;
    }
    return j < count_of(handle) ? ORVDIS_OK : ORVDIS_RANGE;
}

}  // namespace

int orvdis_version_number(void) {
    return ORVDIS_VERSION_NUMBER;
}

const char* orvdis_version_string(void) {
    return ORVDIS_VERSION_STRING;
}

int orvdis_load(const char* path, orvdis_image** image) {
    return orvdis_load_with(path, 0, image);
}

int orvdis_load_with(const char* path, unsigned flags, orvdis_image** image) {
    if (image == nullptr) {
        return ORVDIS_INVALID;
    }
    *image = nullptr;
    if (path == nullptr || (flags & ~unsigned{ORVDIS_LOAD_BRIEF}) != 0) {
        return ORVDIS_INVALID;
    }
    auto* const handle = new (std::nothrow) orvdis_image;
    if (handle == nullptr) {
        return no_memory(image);
    }
    LoadFault fault;
    const Hold hold = (flags & ORVDIS_LOAD_BRIEF) != 0 ? Hold::brief : Hold::long_lived;
    const int status = orvdis::load_image(path, handle->image, fault, hold);
    return finish_load(handle, status, fault, path, image);
}

int orvdis_load_bytes(const void* bytes, size_t size, orvdis_image** image) {
    if (image == nullptr) {
        return ORVDIS_INVALID;
    }
    *image = nullptr;
    if (bytes == nullptr && size != 0) {
        return ORVDIS_INVALID;
    }
    auto* const handle = new (std::nothrow) orvdis_image;
    if (handle == nullptr) {
        return no_memory(image);
    }
    LoadFault fault;
    orvdis::ByteSource source{nullptr, static_cast<const unsigned char*>(bytes), size};
    const int status = orvdis::read_image(source, handle->image, fault);
    return finish_load(handle, status, fault, "", image);
}

int orvdis_from_fields(uint64_t count, const uint8_t* opcodes, const uint8_t* exponents,
                       const int64_t* operands, orvdis_image** image) {
    if (image == nullptr) {
        return ORVDIS_INVALID;
    }
    *image = nullptr;
    if (count != 0 && (opcodes == nullptr || exponents == nullptr || operands == nullptr)) {
        return ORVDIS_INVALID;
    }
    auto* const handle = new (std::nothrow) orvdis_image;
    if (handle == nullptr) {
        return no_memory(image);
    }
    LoadFault fault;
    const int status = orvdis::image_from_fields(count, opcodes, exponents, operands, handle->image, fault);
    return finish_load(handle, status, fault, "", image);
}

void orvdis_free(orvdis_image* image) {
    if (image != &out_of_memory) {
        delete image;
    }
}

const char* orvdis_status_text(int status) {
    switch (status) {
        case ORVDIS_OK:
            return "ok";
        case ORVDIS_FAULT:
            return "fault";
        case ORVDIS_REJECTED:
            return "rejected";
        case ORVDIS_RANGE:
            return "index out of range";
        case ORVDIS_SHORT:
            return "buffer too short";
        case ORVDIS_INVALID:
            return "invalid argument";
        case ORVDIS_NO_TARGET:
            return "no target";
        default:
            return "unknown status";
    }
}

const char* orvdis_message(const orvdis_image* image) {
    return image != nullptr ? image->message : "";
}

int orvdis_fault_kind(const orvdis_image* image) {
    return image != nullptr ? static_cast<int>(image->fault.fault) : ORVDIS_NO_FAULT;
}

uint64_t orvdis_truncated_at(const orvdis_image* image) {
    return image != nullptr ? image->fault.truncated_at : 0;
}

int orvdis_error_number(const orvdis_image* image) {
    return image != nullptr ? image->fault.error_number : 0;
}

const char* orvdis_error_text(const orvdis_image* image) {
    return image != nullptr ? image->error_text : "";
}

const uint64_t* orvdis_label_words(const orvdis_image* image, size_t* word_count) {
    const Image* const held = loaded(image);
    if (word_count != nullptr) {
        *word_count =
            held != nullptr ? (held->count + ORVDIS_LABEL_WORD_BITS - 1) / ORVDIS_LABEL_WORD_BITS : 0;
    }
    return held != nullptr ? held->labels.words : nullptr;
}

uint64_t orvdis_count(const orvdis_image* image) {
    return count_of(image);
}

int orvdis_opcode(const orvdis_image* image, uint64_t j, uint8_t* opcode) {
    const int status = check_index(image, j, opcode);
    if (status == ORVDIS_OK) {
        *opcode = image->image.opcode[j];
    }
    return status;
}

int orvdis_exponent(const orvdis_image* image, uint64_t j, uint8_t* exponent) {
    const int status = check_index(image, j, exponent);
    if (status == ORVDIS_OK) {
        *exponent = image->image.exponent[j];
    }
    return status;
}

int orvdis_operands(const orvdis_image* image, uint64_t j, int64_t operands[ORVDIS_OPERAND_SLOTS]) {
    const int status = check_index(image, j, operands);
    if (status == ORVDIS_OK) {
        const Operands& values = image->image.operands[j];
        std::copy(values.begin(), values.end(), operands);
    }
    return status;
}

int orvdis_has_label(const orvdis_image* image, uint64_t j, int* label) {
    const int status = check_index(image, j, label);
    if (status == ORVDIS_OK) {
        *label = image->image.labels[static_cast<std::size_t>(j)] ? 1 : 0;
    }
    return status;
}

const uint8_t* orvdis_opcode_array(const orvdis_image* image) {
    const Image* const held = loaded(image);
    return held != nullptr ? held->opcode : nullptr;
}

const uint8_t* orvdis_exponent_array(const orvdis_image* image) {
    const Image* const held = loaded(image);
    return held != nullptr ? held->exponent : nullptr;
}

const int64_t* orvdis_operand_array(const orvdis_image* image) {
    const Image* const held = loaded(image);
    return held != nullptr ? held->operands[0].data() : nullptr;
}

const char* orvdis_mnemonic(unsigned opcode) {
    if (opcode >= orvdis::opcode_table_size || orvdis::OPNAME[opcode].mnemonic.empty()) {
        return nullptr;
    }
    // The table's mnemonics are views of string literals, so they end in
    // a zero.
    return orvdis::OPNAME[opcode].mnemonic.data();
}

int orvdis_names_target(unsigned opcode) {
    return opcode < orvdis::opcode_table_size && orvdis::OPNAME[opcode].names_target ? 1 : 0;
}

int orvdis_target(const orvdis_image* image, uint64_t j, int64_t* target) {
    const int status = check_index(image, j, target);
    if (status != ORVDIS_OK) {
        return status;
    }
    if (!orvdis::opcode_info(image->image.opcode[j]).names_target) {
        return ORVDIS_NO_TARGET;
    }
    *target = image->image.operands[j][0];
    return ORVDIS_OK;
}

int orvdis_index_sources(const orvdis_image* image, orvdis_sources** sources) {
    if (sources == nullptr) {
        return ORVDIS_INVALID;
    }
    *sources = nullptr;
    const Image* const held = loaded(image);
    if (held == nullptr) {
        return ORVDIS_INVALID;
    }
    // The index first, then the handle it moves into: either may be
    // refused, and what was had goes with the index when it is.
    orvdis::SourceIndex index;
    if (!orvdis::index_sources(*held, index)) {
        return ORVDIS_FAULT;
    }
    auto* const made = new (std::nothrow) orvdis_sources;
    if (made == nullptr) {
        return ORVDIS_FAULT;
    }
    made->index = std::move(index);
    *sources = made;
    return ORVDIS_OK;
}

void orvdis_free_sources(orvdis_sources* sources) {
    delete sources;
}

int orvdis_sources_of(const orvdis_sources* sources, uint64_t t, const uint32_t** first, size_t* size) {
    if (sources == nullptr || first == nullptr || size == nullptr) {
        return ORVDIS_INVALID;
    }
    const orvdis::SourceIndex& index = sources->index;
    if (t >= index.count) {
        return ORVDIS_RANGE;
    }
    const auto at = static_cast<std::size_t>(t);
    *first = index.list + index.offsets[at];
    *size = index.offsets[at + 1] - index.offsets[at];
    return ORVDIS_OK;
}

const uint32_t* orvdis_source_offsets(const orvdis_sources* sources, size_t* size) {
    if (size != nullptr) {
        *size = sources != nullptr ? sources->index.count + 1 : 0;
    }
    return sources != nullptr ? sources->index.offsets : nullptr;
}

const uint32_t* orvdis_source_list(const orvdis_sources* sources, size_t* size) {
    if (size != nullptr) {
        *size = sources != nullptr ? sources->index.listed : 0;
    }
    return sources != nullptr ? sources->index.list : nullptr;
}

int orvdis_format_line(const orvdis_image* image, uint64_t j, char* buffer, size_t size, size_t* needed) {
    // A buffer of no bytes needs no pointer: the call then only measures.
    if (image == nullptr || (buffer == nullptr && size != 0)) {
        return ORVDIS_INVALID;
    }
    if (j >= count_of(image)) {
        return ORVDIS_RANGE;
    }
    char line[orvdis::TextOut::line_room];
    const std::size_t length = orvdis::write_line(image->image, static_cast<std::size_t>(j), line);
    if (needed != nullptr) {
        *needed = length;
    }
    if (size == 0) {
        return ORVDIS_SHORT;
    }
    const std::size_t kept = length < size ? length : size - 1;
    std::memcpy(buffer, line, kept);
    buffer[kept] = '\0';
    return kept == length ? ORVDIS_OK : ORVDIS_SHORT;
}

int orvdis_emit_disassembly(const orvdis_image* image, const char* path, orvdis_sink sink, void* context) {
    const Image* const held = loaded(image);
    if (held == nullptr || path == nullptr || sink == nullptr) {
        return EINVAL;
    }
    return orvdis::write_disassembly(orvdis::Sink{sink, context}, path, *held);
}

int orvdis_emit_native(const orvdis_image* image, orvdis_sink sink, void* context) {
    const Image* const held = loaded(image);
    if (held == nullptr || sink == nullptr) {
        return EINVAL;
    }
    return orvdis::write_native(orvdis::Sink{sink, context}, *held);
}

int orvdis_write_disassembly(const orvdis_image* image, const char* path, FILE* out) {
    if (out == nullptr) {
        return EINVAL;
    }
    // The stream's error is the result; the caller's errno is left alone.
    const int saved = errno;
    const int error = orvdis_emit_disassembly(image, path, orvdis::write_to_stream, out);
    errno = saved;
    return error;
}

int orvdis_write_native(const orvdis_image* image, FILE* out) {
    if (out == nullptr) {
        return EINVAL;
    }
    const int saved = errno;
    const int error = orvdis_emit_native(image, orvdis::write_to_stream, out);
    errno = saved;
    return error;
}

int orvdis_emit_image(const orvdis_image* image, orvdis_sink sink, void* context) {
    const Image* const held = loaded(image);
    if (held == nullptr || sink == nullptr) {
        return EINVAL;
    }
    return orvdis::write_image_file(orvdis::Sink{sink, context}, *held);
}

int orvdis_write_image(const orvdis_image* image, FILE* out) {
    if (out == nullptr) {
        return EINVAL;
    }
    const int saved = errno;
    const int error = orvdis_emit_image(image, orvdis::write_to_stream, out);
    errno = saved;
    return error;
}
