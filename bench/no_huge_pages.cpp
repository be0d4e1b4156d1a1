// Runs a command with transparent huge pages refused to it, as on hosts
// where they are off: bench/run times orvdis that way too.
//
//   no_huge_pages COMMAND [ARGUMENT...]
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: no_huge_pages <command> [<argument>...]\n", stderr);
        return 1;
    }
#ifdef PR_SET_THP_DISABLE
    // Inherited across exec: the command runs with huge pages refused.
    if (prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
        std::perror("no_huge_pages: prctl");
        return 1;
    }
#else
    std::fputs("no_huge_pages: this system cannot refuse huge pages to a process\n", stderr);
    return 1;
#endif
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
