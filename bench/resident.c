/* Bench-only: what a host that keeps many images loaded pays for each one.
 * Loads COPIES copies of a generated image of COUNT instructions through
 * liborvdis's C interface, all held at once, and prints the resident
 * memory each copy adds (from /proc/self/statm, before and after), beside
 * what the image's arrays and label flags hold: 42 bytes an instruction
 * and a bit. Only the interface every version has is used, so the same
 * program measures an older build of the library (bench/memory).
 *
 *   resident COUNT COPIES */
#include <orvdis/orvdis.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* statm's second field, in pages. */
static unsigned long long resident_bytes(void) {
    char line[128];
    char* size_end = NULL;
    char* resident_end = NULL;
    unsigned long long resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (statm != NULL && fgets(line, sizeof line, statm) != NULL) {
        strtoull(line, &size_end, 10);
        resident = strtoull(size_end, &resident_end, 10);
    }
    if (statm == NULL || resident_end == size_end) {
        fputs("resident: cannot read /proc/self/statm\n", stderr);
        exit(1);
    }
    fclose(statm);
    return resident * (unsigned long long)sysconf(_SC_PAGESIZE);
}

static void put_le64(unsigned char* at, uint64_t value) {
    int i;
    for (i = 0; i < 8; ++i) {
        at[i] = (unsigned char)(value >> (8 * i));
    }
}

/* Halts, pushes and jumps to instructions all over the image. */
static unsigned char* generated(uint64_t count, size_t* size) {
    uint64_t j;
    unsigned char* bytes;
    /* The layout and codes (19 jump, 1 push, 12 halt) written out: older
     * builds it measures have no header that gives them. */
    *size = 16 + (size_t)count * 48;
    bytes = calloc(*size, 1);
    if (bytes == NULL) {
        return NULL;
    }
    memcpy(bytes, "ORV1\001", 5);
    put_le64(bytes + 8, count);
    for (j = 0; j < count; ++j) {
        unsigned char* record = bytes + 16 + j * 48;
        record[0] = (unsigned char)(j % 3 == 0 ? 19 : j % 3 == 1 ? 1 : 12);
        put_le64(record + 8, j * 7919 % count);
    }
    return bytes;
}

int main(int argc, char** argv) {
    uint64_t count;
    uint64_t label_bytes;
    long copies;
    long i;
    size_t size = 0;
    unsigned char* bytes;
    orvdis_image** images;
    unsigned long long before;
    unsigned long long after;
    double held;
    double per_copy;
    if (argc != 3) {
        fputs("usage: resident COUNT COPIES\n", stderr);
        return 1;
    }
    count = strtoull(argv[1], NULL, 10);
    copies = strtol(argv[2], NULL, 10);
    bytes = generated(count, &size);
    /* An array of handles: the size of a pointer is meant. */
    images = calloc((size_t)copies, sizeof *images); /* NOLINT(bugprone-sizeof-expression) */
    if (bytes == NULL || images == NULL || copies <= 0) {
        fputs("resident: oom\n", stderr);
        return 1;
    }
    before = resident_bytes();
    for (i = 0; i < copies; ++i) {
        if (orvdis_load_bytes(bytes, size, &images[i]) != ORVDIS_OK) {
            fprintf(stderr, "resident: %s\n", orvdis_message(images[i]));
            return 1;
        }
    }
    after = resident_bytes();
    label_bytes = (count + 63) / 64 * 8;
    held = (double)count * 42 + (double)label_bytes;
    per_copy = (double)(after - before) / (double)copies;
    printf("%s %llu instructions, %ld copies: arrays and labels %.1f KB, resident per copy %.1f KB (%.2fx)\n",
           orvdis_version_string(), (unsigned long long)count, copies, held / 1024, per_copy / 1024,
           per_copy / held);
    for (i = 0; i < copies; ++i) {
        orvdis_free(images[i]);
    }
    free(images);
    free(bytes);
    return 0;
}
