/* The header from C99 with every warning an error: every function is called
 * at least once, on the example image when a path is given. Exits 0 when
 * each call gives what the header says. */
#include <errno.h>
#include <orvdis/orvdis.h>
#include <stdio.h>
#include <string.h>

/* Adds each block's size to the size_t that context points to. The total carries over between
   calls, so a caller that wants the size of one output sets it to 0 first. Returning 0 accepts the
   block. */
static int take_block(void* context, const char* bytes, size_t size) {
    size_t* total = context;
    (void)bytes;
    *total += size;
    return 0;
}

int main(int argc, char** argv) {
    orvdis_image* image = NULL;
    orvdis_image* fault = NULL;
    uint8_t opcode = 0;
    uint8_t exponent = 0;
    int64_t operands[ORVDIS_OPERAND_SLOTS];
    int label = 0;
    char line[ORVDIS_LINE_MAX + 1];
    orvdis_image* made = NULL;
    orvdis_sources* sources = NULL;
    const uint32_t* first = NULL;
    size_t size = 0;
    size_t words = 0;
    int64_t target = 0;
    size_t needed = 0;
    orvdis_diff* diff = NULL;
    const orvdis_run* runs = NULL;
    size_t total = 0;
    int failures = 0;
    FILE* sink = fopen("/dev/null", "w");

    /* Status 2 means the checks never ran, apart from the 1 that failed checks give. */
    if (argc != 2 || sink == NULL) {
        return 2;
    }
    /* Each comparison adds 1 when it is wrong, so one run reports all mismatches instead of
       stopping at the first. */
    failures += orvdis_version_number() != ORVDIS_VERSION_NUMBER;
    failures += strcmp(orvdis_version_string(), ORVDIS_VERSION_STRING) != 0;
    failures += orvdis_load(argv[1], &image) != ORVDIS_OK;
    /* The refused load must still leave a handle in fault: the checks below read the error from
       it, later ones pass it as an unusable image, and it is freed at the end. */
    failures += orvdis_load_bytes("ORV1", 4, &fault) != ORVDIS_REJECTED;
    failures += strcmp(orvdis_message(fault), "invalid ORV1 bytecode") != 0;
    failures += orvdis_error_number(fault) != 0;
    failures += strcmp(orvdis_error_text(fault), "") != 0;
    failures += orvdis_fault_kind(fault) != ORVDIS_BAD_HEADER;
    failures += orvdis_truncated_at(fault) != 0;
    failures += strcmp(orvdis_status_text(ORVDIS_NO_TARGET), "no target") != 0;
    failures += orvdis_count(image) == 0;
    failures += orvdis_opcode(image, 0, &opcode) != ORVDIS_OK;
    failures += orvdis_exponent(image, 0, &exponent) != ORVDIS_OK;
    failures += orvdis_operands(image, 0, operands) != ORVDIS_OK;
    failures += orvdis_has_label(image, 0, &label) != ORVDIS_OK;
    failures += orvdis_label_words(image, &words) == NULL;
    /* The division rounds up, so a part-filled last word counts: with 64-bit words, 65
       instructions would need 2. */
    failures += words != (orvdis_count(image) + ORVDIS_LABEL_WORD_BITS - 1) / ORVDIS_LABEL_WORD_BITS;
    failures += orvdis_names_target(19) != 1 || orvdis_names_target(12) != 0;
    /* The expected status follows the opcode read above, so the check holds whether or not the
       first instruction names a target. */
    failures +=
        orvdis_target(image, 0, &target) != (orvdis_names_target(opcode) ? ORVDIS_OK : ORVDIS_NO_TARGET);
    failures += orvdis_index_sources(image, &sources) != ORVDIS_OK;
    failures += orvdis_sources_of(sources, 0, &first, &size) != ORVDIS_OK;
    /* One offset more than there are instructions, as the last one closes the final instruction's
       range. */
    failures += orvdis_source_offsets(sources, &size) == NULL || size != orvdis_count(image) + 1;
    failures += orvdis_source_list(sources, &size) == NULL;
    orvdis_free_sources(sources);
    failures +=
        orvdis_from_fields(orvdis_count(image), orvdis_opcode_array(image), orvdis_exponent_array(image),
                           orvdis_operand_array(image), &made) != ORVDIS_OK;
    failures += orvdis_count(made) != orvdis_count(image);
    orvdis_free(made);
    made = NULL;
    failures += orvdis_load_with(argv[1], ORVDIS_LOAD_BRIEF, &made) != ORVDIS_OK;
    failures += orvdis_count(made) != orvdis_count(image);
    orvdis_free(made);
    /* The whole-image arrays must agree with what the single-instruction calls gave for
       instruction 0. */
    failures += orvdis_opcode_array(image)[0] != opcode;
    failures += orvdis_exponent_array(image)[0] != exponent;
    failures += orvdis_operand_array(image)[0] != operands[0];
    failures += orvdis_mnemonic(12) == NULL || orvdis_mnemonic(0) != NULL;
    failures += orvdis_format_line(image, 0, line, sizeof line, &needed) != ORVDIS_OK;
    /* The needed size leaves out the terminating null, which is why line has one byte more than
       ORVDIS_LINE_MAX. */
    failures += strlen(line) != needed;
    failures += orvdis_write_disassembly(image, argv[1], sink) != 0;
    failures += orvdis_write_native(image, sink) != 0;
    failures += orvdis_emit_disassembly(image, argv[1], take_block, &total) != 0;
    failures += orvdis_emit_native(image, take_block, &total) != 0;
    failures += orvdis_emit_native(fault, take_block, &total) != EINVAL;
    /* Drops the bytes the listings added, so the total is the image's alone: 10 instructions give
       16 + 480 = 496. */
    total = 0;
    failures += orvdis_emit_image(image, take_block, &total) != 0;
    /* The file's layout written out: C has no header that gives it. */
    failures += total != 16 + 48 * orvdis_count(image);
    failures += orvdis_write_image(image, sink) != 0;
    failures += orvdis_diff_images(image, fault, &diff) != ORVDIS_INVALID || diff != NULL;
    failures += orvdis_diff_images(image, image, &diff) != ORVDIS_OK;
    failures += orvdis_diff_same(diff) != 1;
    runs = orvdis_diff_runs(diff, &size);
    /* An image compared with itself is one kept run over its whole length. The null and size tests
       come first, so runs[0] is read only when it exists. */
    failures +=
        runs == NULL || size != 1 || runs[0].kind != ORVDIS_KEPT || runs[0].length != orvdis_count(image);
    /* Equal images must emit no bytes, so the total has to start at 0 and stay there. */
    total = 0;
    failures +=
        orvdis_emit_diff(diff, image, image, "old", "new", 3, ORVDIS_DIFF_NATIVE, take_block, &total) != 0;
    failures += total != 0;
    orvdis_free_diff(diff);
    orvdis_free(fault);
    orvdis_free(image);
    fclose(sink);
    if (failures != 0) {
        fprintf(stderr, "%d calls did not give what the header says\n", failures);
    }
    /* Reduced to 0 or 1, because an exit status keeps only its low 8 bits and a raw count of 2
       would look like the early return. */
    return failures != 0;
}
