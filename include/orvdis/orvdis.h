/* liborvdis: Orvane bytecode images loaded, checked and listed exactly as
 * the orvdis program lists them.
 *
 * An image is loaded once into an opaque handle, never changed afterwards,
 * and freed by orvdis_free. Every call returns a status or a value and
 * nothing else happens on the caller's behalf: no function aborts, exits,
 * throws or writes to standard error. There is no global state: any number
 * of threads may load and list images at once, and a loaded image may be
 * read and listed by several threads at the same time.
 *
 * Usable from C99 and C++. */
#ifndef ORVDIS_ORVDIS_H
#define ORVDIS_ORVDIS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(ORVDIS_BUILDING) && defined(__GNUC__)
#define ORVDIS_API __attribute__((visibility("default")))
#else
#define ORVDIS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header. orvdis_version_number() gives the library's
 * own, which may be newer: the ABI of one major version only grows. */
#define ORVDIS_VERSION_MAJOR 1
#define ORVDIS_VERSION_MINOR 2
#define ORVDIS_VERSION_PATCH 0
#define ORVDIS_VERSION_NUMBER \
    (ORVDIS_VERSION_MAJOR * 10000 + ORVDIS_VERSION_MINOR * 100 + ORVDIS_VERSION_PATCH)
#define ORVDIS_VERSION_STRING "1.2.0"

/* Statuses, returned by the loads and the field getters. 0, 1 and 2 are
 * the program's exit statuses for the same outcome. The listing calls
 * (orvdis_write_* and orvdis_emit_*) and sinks return error numbers
 * instead (0, or an errno value such as ENOMEM or EINVAL): the two sets
 * overlap and are never mixed. orvdis_status_text names a status. */
enum {
    ORVDIS_OK = 0,
    ORVDIS_FAULT = 1,     /* a path that cannot be opened, or memory exhausted */
    ORVDIS_REJECTED = 2,  /* bad header, count too large, or truncated records */
    ORVDIS_RANGE = 3,     /* an instruction index at or beyond the count */
    ORVDIS_SHORT = 4,     /* a buffer too short for the text: see orvdis_format_line */
    ORVDIS_INVALID = 5    /* a null pointer where a handle or buffer was needed */
};

/* The instruction count's cap: an image never holds more. */
#define ORVDIS_MAX_COUNT 1000000u
/* Operand slots of every instruction. */
#define ORVDIS_OPERAND_SLOTS 5

/* What a failed load met, in the order a load meets them; read with
 * orvdis_fault_kind. */
enum {
    ORVDIS_NO_FAULT = 0,
    ORVDIS_UNOPENABLE = 1,        /* the path: orvdis_error_number, orvdis_error_text */
    ORVDIS_BAD_HEADER = 2,        /* "invalid ORV1 bytecode" */
    ORVDIS_COUNT_TOO_LARGE = 3,   /* "count too large" */
    ORVDIS_OUT_OF_MEMORY = 4,     /* "oom" */
    ORVDIS_TRUNCATED = 5          /* "truncated at J": orvdis_truncated_at */
};

typedef struct orvdis_image orvdis_image;

/* The library's version, as ORVDIS_VERSION_NUMBER and ORVDIS_VERSION_STRING
 * give the header's. */
ORVDIS_API int orvdis_version_number(void);
ORVDIS_API const char* orvdis_version_string(void);

/* Loads the image file at `path`, or `size` bytes at `bytes` as if they were
 * the file's contents. Returns ORVDIS_OK, ORVDIS_FAULT or ORVDIS_REJECTED.
 *
 * *image is then always set, to the loaded image or to a handle that holds
 * only the fault (a count of 0); when memory runs out before even that
 * could be had, to a handle shared by all such loads that holds "oom".
 * Free it with orvdis_free either way. orvdis_message, orvdis_fault_kind
 * and the calls after them tell what went wrong.
 * A NULL `image`, a NULL `path`, or NULL `bytes` with a size that is not 0
 * gives ORVDIS_INVALID (with *image set to NULL when there is one). */
ORVDIS_API int orvdis_load(const char* path, orvdis_image** image);
ORVDIS_API int orvdis_load_bytes(const void* bytes, size_t size, orvdis_image** image);

/* Frees an image; NULL is allowed. */
ORVDIS_API void orvdis_free(orvdis_image* image);

/* A fixed text for a status: "ok", "fault", "rejected", "index out of
 * range", "buffer too short", "invalid argument"; "unknown status" for any
 * other number. It lives as long as the program. */
ORVDIS_API const char* orvdis_status_text(int status);

/* The calls below that take a handle read NULL as a handle with no image
 * and no fault: a message "", a fault kind ORVDIS_NO_FAULT, a count of 0,
 * NULL arrays; those that return a status give ORVDIS_INVALID, and the
 * listings EINVAL. */

/* The fault of the load that made `image`, as the program writes it on
 * standard error but without the newline: "invalid ORV1 bytecode",
 * "count too large", "oom", "truncated at 3", or for a path that cannot be
 * opened "PATH: TEXT" with the system's text for the error, as perror
 * writes it (untranslated unless the program has set a locale for
 * messages; the text alone when PATH is empty). "" when the load
 * succeeded. The text lives as long as the image. */
ORVDIS_API const char* orvdis_message(const orvdis_image* image);

/* The same fault as a value: ORVDIS_NO_FAULT after a good load, else one
 * of ORVDIS_UNOPENABLE to ORVDIS_TRUNCATED. */
ORVDIS_API int orvdis_fault_kind(const orvdis_image* image);

/* For ORVDIS_TRUNCATED, the index of the first record that was cut short:
 * the records before it were whole. 0 for every other kind. */
ORVDIS_API uint64_t orvdis_truncated_at(const orvdis_image* image);

/* For ORVDIS_UNOPENABLE, the error number of the path and the system's
 * text for it, without the path ("No such file or directory"); 0 and ""
 * for every other kind. The text lives as long as the image. */
ORVDIS_API int orvdis_error_number(const orvdis_image* image);
ORVDIS_API const char* orvdis_error_text(const orvdis_image* image);

/* The instruction count; 0 for a handle that holds a fault. */
ORVDIS_API uint64_t orvdis_count(const orvdis_image* image);

/* Instruction j's fields. Return ORVDIS_OK, ORVDIS_RANGE for j at or
 * beyond the count (the outputs are left alone), or ORVDIS_INVALID for a
 * NULL handle or output. */
ORVDIS_API int orvdis_opcode(const orvdis_image* image, uint64_t j, uint8_t* opcode);
ORVDIS_API int orvdis_exponent(const orvdis_image* image, uint64_t j, uint8_t* exponent);
ORVDIS_API int orvdis_operands(const orvdis_image* image, uint64_t j,
                               int64_t operands[ORVDIS_OPERAND_SLOTS]);
/* Sets *label to 1 when some jump, jz, jnz or call names instruction j,
 * 0 otherwise. */
ORVDIS_API int orvdis_has_label(const orvdis_image* image, uint64_t j, int* label);

/* Every label flag at once, without a copy, valid as long as the image:
 * instruction j's flag is bit j % 64 (1 << (j % 64)) of word j / 64, and
 * the bits past the count are 0. *word_count (if not NULL) is set to
 * (count + 63) / 64. NULL, with *word_count 0, for a handle that holds a
 * fault; an empty image gives a valid pointer that must not be read. */
ORVDIS_API const uint64_t* orvdis_label_words(const orvdis_image* image, size_t* word_count);

/* The image's own arrays, valid as long as the image, for reading without
 * a copy: count opcode bytes, count exponent bytes, and count times five
 * operands in slot order. NULL for a handle that holds a fault; an empty
 * image gives valid pointers that must not be read. */
ORVDIS_API const uint8_t* orvdis_opcode_array(const orvdis_image* image);
ORVDIS_API const uint8_t* orvdis_exponent_array(const orvdis_image* image);
ORVDIS_API const int64_t* orvdis_operand_array(const orvdis_image* image);

/* The mnemonic of an opcode, or NULL for a code without one (0 and 30 to
 * 255). */
ORVDIS_API const char* orvdis_mnemonic(unsigned opcode);

/* Instruction j's line as the disassembly shows it, without its label line
 * and without the newline, as a string in `buffer` of `size` bytes.
 * *needed (if not NULL) is set to the line's length, the terminating zero
 * not counted. Returns ORVDIS_OK; ORVDIS_SHORT when the line and its zero
 * do not fit, with as much of the line as fits written and terminated
 * (nothing when size is 0, when `buffer` may be NULL: the call then only
 * measures); ORVDIS_RANGE; or ORVDIS_INVALID. */
ORVDIS_API int orvdis_format_line(const orvdis_image* image, uint64_t j, char* buffer, size_t size,
                                  size_t* needed);

/* Takes `size` bytes of a listing, the next after those of the previous
 * call. Returns 0 to take them, or a nonzero error number to refuse them:
 * the listing then ends, no later block is offered, and the listing call
 * returns that number. */
typedef int (*orvdis_sink)(void* context, const char* bytes, size_t size);

/* The disassembly listing, with `path` in its heading, and the native
 * record listing: the same bytes as the program writes. Each is written
 * to a stream, or handed in blocks to a sink. Returns an error number, not
 * a status: 0; the error number of the first block the stream or the sink
 * refused (a stream that refuses without saying why gives EIO); ENOMEM
 * when the listing's block could not be had, before anything was written;
 * or EINVAL for a NULL image, stream, sink or path, or a handle that holds
 * a fault. A stream is not flushed or closed, and errno is left as it was
 * found. */
ORVDIS_API int orvdis_write_disassembly(const orvdis_image* image, const char* path, FILE* out);
ORVDIS_API int orvdis_write_native(const orvdis_image* image, FILE* out);
ORVDIS_API int orvdis_emit_disassembly(const orvdis_image* image, const char* path, orvdis_sink sink,
                                       void* context);
ORVDIS_API int orvdis_emit_native(const orvdis_image* image, orvdis_sink sink, void* context);

#ifdef __cplusplus
}
#endif

#endif /* ORVDIS_ORVDIS_H */
