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
#define ORVDIS_VERSION_MINOR 4
#define ORVDIS_VERSION_PATCH 0
#define ORVDIS_VERSION_NUMBER \
    (ORVDIS_VERSION_MAJOR * 10000 + ORVDIS_VERSION_MINOR * 100 + ORVDIS_VERSION_PATCH)
#define ORVDIS_VERSION_STRING "1.4.0"

/* Statuses, returned by the loads and the field getters. 0, 1 and 2 are
 * the program's exit statuses for the same outcome. The listing calls
 * (orvdis_write_* and orvdis_emit_*) and sinks return error numbers
 * instead (0, or an errno value such as ENOMEM or EINVAL): the two sets
 * overlap and are never mixed. orvdis_status_text names a status. */
enum {
    ORVDIS_OK = 0,
    ORVDIS_FAULT = 1,    /* a path that cannot be opened, or memory exhausted */
    ORVDIS_REJECTED = 2, /* bad header, count too large, or truncated records */
    ORVDIS_RANGE = 3,    /* an instruction index at or beyond the count */
    ORVDIS_SHORT = 4,    /* a buffer too short for the text: see orvdis_format_line */
    ORVDIS_INVALID = 5,  /* a null pointer where a handle or buffer was needed */
    ORVDIS_NO_TARGET = 6 /* an instruction whose opcode names no target: see orvdis_target */
};

/* The instruction count's cap: an image never holds more. */
#define ORVDIS_MAX_COUNT 1000000u
/* Operand slots of every instruction. */
#define ORVDIS_OPERAND_SLOTS 5
/* The longest instruction line that orvdis_format_line can give, without
 * its terminating zero: a buffer of ORVDIS_LINE_MAX + 1 bytes always holds
 * it. */
#define ORVDIS_LINE_MAX 120
/* Label flags per word of orvdis_label_words: instruction j's flag is bit
 * j % ORVDIS_LABEL_WORD_BITS, counted from the lowest, of word
 * j / ORVDIS_LABEL_WORD_BITS. */
#define ORVDIS_LABEL_WORD_BITS 64

/* What a failed load met, in the order a load meets them; read with
 * orvdis_fault_kind. */
enum {
    ORVDIS_NO_FAULT = 0,
    ORVDIS_UNOPENABLE = 1,      /* the path: orvdis_error_number, orvdis_error_text */
    ORVDIS_BAD_HEADER = 2,      /* "invalid ORV1 bytecode" */
    ORVDIS_COUNT_TOO_LARGE = 3, /* "count too large" */
    ORVDIS_OUT_OF_MEMORY = 4,   /* "oom" */
    ORVDIS_TRUNCATED = 5        /* "truncated at J": orvdis_truncated_at */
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

/* orvdis_load with flags: 0 gives orvdis_load, and ORVDIS_LOAD_BRIEF says
 * the image will be held briefly, as by a program that lists it once and
 * ends. Its memory may then be whole 2 MB huge pages where the image
 * fills only part of one, from 64 KB of arrays up (some 1,600
 * instructions), with room left there for a listing's block: quicker to
 * fill than small pages, for up to 2 MB more memory while the image
 * lives. Where huge pages are not given, or that much memory cannot be
 * had, the load is a plain one. Unknown flags give ORVDIS_INVALID, as a
 * NULL `path` does. (Since 1.4.0.) */
#define ORVDIS_LOAD_BRIEF 1u
ORVDIS_API int orvdis_load_with(const char* path, unsigned flags, orvdis_image** image);

/* Makes an image of `count` instructions from its fields, as if loaded
 * from a file that holds them: count opcode bytes, count exponent bytes,
 * and count times ORVDIS_OPERAND_SLOTS operands in slot order, copied.
 * Returns and sets *image as the loads do: ORVDIS_OK; ORVDIS_REJECTED with
 * ORVDIS_COUNT_TOO_LARGE for a count above ORVDIS_MAX_COUNT; ORVDIS_FAULT
 * with "oom"; ORVDIS_INVALID for a NULL `image`, or a NULL array with a
 * count that is not 0. (Since 1.3.0.) */
ORVDIS_API int orvdis_from_fields(uint64_t count, const uint8_t* opcodes, const uint8_t* exponents,
                                  const int64_t* operands, orvdis_image** image);

/* Frees an image; NULL is allowed. */
ORVDIS_API void orvdis_free(orvdis_image* image);

/* A fixed text for a status: "ok", "fault", "rejected", "index out of
 * range", "buffer too short", "invalid argument", "no target"; "unknown
 * status" for any other number. It lives as long as the program. */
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
ORVDIS_API int orvdis_operands(const orvdis_image* image, uint64_t j, int64_t operands[ORVDIS_OPERAND_SLOTS]);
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

/* 1 when an opcode's operand 0 names an instruction, its target (jump,
 * jz, jnz and call), 0 for every other code. (Since 1.3.0.) */
ORVDIS_API int orvdis_names_target(unsigned opcode);

/* Instruction j's target: sets *target to its operand 0 and returns
 * ORVDIS_OK when its opcode names one. The target may lie outside the
 * image (negative, or at or beyond the count): only a target inside it
 * has a label. Returns ORVDIS_NO_TARGET for an opcode that names none,
 * ORVDIS_RANGE or ORVDIS_INVALID, with *target left alone. (Since
 * 1.3.0.) */
ORVDIS_API int orvdis_target(const orvdis_image* image, uint64_t j, int64_t* target);

/* Who names whom: for every instruction t, the instructions whose target
 * is t, in ascending order. Built from a loaded image by
 * orvdis_index_sources, in memory of its own (4 bytes for each instruction
 * and for each target inside the image, and 4 more), read by any number
 * of threads, and freed by orvdis_free_sources, before or after the image.
 * (Since 1.3.0.) */
typedef struct orvdis_sources orvdis_sources;

/* Returns ORVDIS_OK with *sources set; ORVDIS_FAULT when memory runs out;
 * ORVDIS_INVALID for a NULL argument or a handle that holds a fault. On
 * any failure *sources (when not NULL) is set to NULL. */
ORVDIS_API int orvdis_index_sources(const orvdis_image* image, orvdis_sources** sources);
/* Frees an index; NULL is allowed. */
ORVDIS_API void orvdis_free_sources(orvdis_sources* sources);

/* The instructions that name instruction t: *first is set to the first of
 * *size indices, valid as long as the index (not to be read when *size is
 * 0). Returns ORVDIS_OK, ORVDIS_RANGE for t at or beyond the count, or
 * ORVDIS_INVALID for a NULL argument. */
ORVDIS_API int orvdis_sources_of(const orvdis_sources* sources, uint64_t t, const uint32_t** first,
                                 size_t* size);

/* The whole index without a copy, valid as long as it is: count + 1
 * offsets, and the indices they point into. The instructions that name t
 * are list[offsets[t]] up to list[offsets[t + 1]] (not included), and
 * offsets[count] is the length of the list. *size (if not NULL) is set to
 * the array's length. NULL for a NULL index. */
ORVDIS_API const uint32_t* orvdis_source_offsets(const orvdis_sources* sources, size_t* size);
ORVDIS_API const uint32_t* orvdis_source_list(const orvdis_sources* sources, size_t* size);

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

/* The image written back out as an image file, to a stream or a sink: the
 * header (version 1), then every record, with every reserved byte 0.
 * Loading these bytes gives the same image. Returns an error number as
 * the listings do. (Since 1.3.0.) */
ORVDIS_API int orvdis_write_image(const orvdis_image* image, FILE* out);
ORVDIS_API int orvdis_emit_image(const orvdis_image* image, orvdis_sink sink, void* context);

/* What changed between two images, as an edit script: the instructions
 * of OLD kept, deleted and inserted to give NEW. Instructions match when
 * their opcode, exponent and five operands are equal, except that the
 * target of a jump, jz, jnz or call inside its image is compared through
 * the match itself (old target t agrees with new target u when t is kept
 * as u); a target outside its image is compared by value. Applying the
 * script to OLD gives NEW: a kept instruction is OLD's with its target
 * inside the image replaced by the target's match, an inserted one is
 * NEW's. The images are the same (no instruction deleted or inserted)
 * exactly when their native listings are. The script is the least one
 * for images without jumps and calls, as long as the search stays within
 * its bound (doc/library.md). A diff holds its runs alone, no pointer to
 * either image: free them in any order. (Since 1.3.0.) */
typedef struct orvdis_diff orvdis_diff;

enum { ORVDIS_KEPT = 0, ORVDIS_DELETED = 1, ORVDIS_INSERTED = 2 };

/* A run of instructions of one kind, in script order. Runs are maximal;
 * where deletions and insertions meet, the deletions come first. */
typedef struct orvdis_run {
    int kind;           /* ORVDIS_KEPT, ORVDIS_DELETED or ORVDIS_INSERTED */
    uint64_t old_start; /* first old instruction; for an insertion, where in OLD it goes */
    uint64_t new_start; /* first new instruction; for a deletion, where in NEW it was */
    uint64_t length;    /* instructions in the run */
} orvdis_run;

/* Diffs two loaded images. Returns ORVDIS_OK with *diff set; ORVDIS_FAULT
 * when memory runs out; ORVDIS_INVALID for a NULL argument or a handle
 * that holds a fault. On any failure *diff (when not NULL) is set to
 * NULL. */
ORVDIS_API int orvdis_diff_images(const orvdis_image* old_image, const orvdis_image* new_image,
                                  orvdis_diff** diff);
/* Frees a diff; NULL is allowed. */
ORVDIS_API void orvdis_free_diff(orvdis_diff* diff);

/* The runs, valid as long as the diff; *run_count (if not NULL) is set to
 * their number. NULL, with *run_count 0, for a NULL diff; two empty
 * images give no runs and a valid pointer that must not be read. */
ORVDIS_API const orvdis_run* orvdis_diff_runs(const orvdis_diff* diff, size_t* run_count);
/* 1 when nothing changed, 0 when something did or for a NULL diff. */
ORVDIS_API int orvdis_diff_same(const orvdis_diff* diff);

#define ORVDIS_DIFF_NATIVE 1u /* the native listing's lines in place of the disassembly's */
#define ORVDIS_DIFF_COLOR 2u  /* SGR colours, as diff --color gives them */

/* The diff as text, the unified form of diff -u, to a sink: nothing at all
 * when the images are the same, else "--- OLD_NAME (N instructions)",
 * "+++ NEW_NAME (M instructions)" and hunks "@@ -A,B +C,D @@" counted in
 * instructions from 0, with `context` instructions of context around each
 * change. Each line is the disassembly's own instruction line (a kept one
 * whose index moved shows both, "  [ 12>13] dup", as NEW writes it), with
 * its label line in front; with ORVDIS_DIFF_NATIVE, the native listing's
 * line behind the index mark "[ 12]", and no label lines. The images must
 * be those the diff was made from. Returns an error number as the
 * listings do: EINVAL also for images whose counts are not the diff's, or
 * unknown flags. */
ORVDIS_API int orvdis_emit_diff(const orvdis_diff* diff, const orvdis_image* old_image,
                                const orvdis_image* new_image, const char* old_name, const char* new_name,
                                unsigned context, unsigned flags, orvdis_sink sink, void* sink_context);

#ifdef __cplusplus
}
#endif

#endif /* ORVDIS_ORVDIS_H */
