/* list_image: prints an Orvane image's instructions through liborvdis, one
 * line each as the disassembly shows them, with a label line before each
 * instruction that a jump or call names, and how many there are.
 *
 *   cc list_image.c -lorvdis -o list_image && ./list_image prog.ovb */
#include <orvdis/orvdis.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
    orvdis_image* image = NULL;
    int status;
    uint64_t j;
    char* line = NULL;
    size_t size = 0;

    if (argc != 2) {
        fputs("usage: list_image <file.ovb>\n", stderr);
        return 1;
    }
    /* The handle is set even when the load fails: it holds the fault. */
    status = orvdis_load(argv[1], &image);
    if (status != ORVDIS_OK) {
        fprintf(stderr, "%s\n", orvdis_message(image));
        orvdis_free(image);
        return status;
    }
    for (j = 0; j < orvdis_count(image); ++j) {
        int label = 0;
        size_t needed = 0;
        orvdis_has_label(image, j, &label);
        if (label) {
            printf("L%llu:\n", (unsigned long long)j);
        }
        /* A buffer too short says how long the line is: grow it, retry. */
        while (orvdis_format_line(image, j, line, size, &needed) == ORVDIS_SHORT) {
            char* longer = realloc(line, needed + 1);
            if (longer == NULL) {
                free(line);
                orvdis_free(image);
                fputs("oom\n", stderr);
                return 1;
            }
            line = longer;
            size = needed + 1;
        }
        printf("%s\n", line);
    }
    printf("%llu instructions (liborvdis %s)\n", (unsigned long long)orvdis_count(image),
           orvdis_version_string());
    free(line);
    orvdis_free(image);
    return 0;
}
