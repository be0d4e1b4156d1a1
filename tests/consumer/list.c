/* A program built against an installed liborvdis by the install and
 * package tests, through pkg-config and through find_package(orvdis): it
 * lists an image as the orvdis program does, so the two outputs can be
 * compared byte for byte.
 *
 *   list <file.ovb> [--native]   the listing, or the load's fault and its
 *                                status as orvdis reports them
 *   list --version               the library's and the header's versions */
#include <orvdis/orvdis.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
    orvdis_image* image = NULL;
    int status;
    int error;

    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("library %s (%d), header %s (%d)\n", orvdis_version_string(), orvdis_version_number(),
               ORVDIS_VERSION_STRING, ORVDIS_VERSION_NUMBER);
        return 0;
    }
    if (argc < 2 || argc > 3 || (argc == 3 && strcmp(argv[2], "--native") != 0)) {
        fputs("usage: list <file.ovb> [--native]\n", stderr);
        return 1;
    }
    status = orvdis_load(argv[1], &image);
    if (status != ORVDIS_OK) {
        fprintf(stderr, "%s\n", orvdis_message(image));
        orvdis_free(image);
        return status;
    }
    error = argc == 3 ? orvdis_write_native(image, stdout) : orvdis_write_disassembly(image, argv[1], stdout);
    orvdis_free(image);
    if (fflush(stdout) != 0 || error != 0) {
        fputs("write error\n", stderr);
        return 1;
    }
    return 0;
}
