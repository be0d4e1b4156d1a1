// orvdis-diff as its users meet it, run in a directory of its own: the
// statuses, the options, the faults of either image and of standard
// output, colour on a terminal, and git's external diff form. Each row
// gives the arguments and what the run must leave on its standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "run_program.hpp"
#include "test_support.hpp"
#include "traced.hpp"

namespace {

std::string diff_binary() {
    return ORVDIS_DIFF_BINARY;
}

// old.ovb: a countdown with a subroutine; new.ovb: the same with one dup
// inserted at 4, which moves the subroutine and the call's target from 13
// to 14.
constexpr const char* old_description =
    "image 16\n"
    "native 1 0 3 0 0 0 0\nnative 25 0 0 0 0 0 0\nnative 24 0 0 0 0 0 0\nnative 22 0 13 0 0 0 0\n"
    "native 24 0 0 0 0 0 0\nnative 1 0 1 0 0 0 0\nnative 13 0 0 0 0 0 0\nnative 5 0 0 0 0 0 0\n"
    "native 25 0 0 0 0 0 0\nnative 21 0 2 0 0 0 0\nnative 1 10 5 0 0 0 0\nnative 6 0 0 0 0 0 0\n"
    "native 12 0 0 0 0 0 0\nnative 6 0 0 0 0 0 0\nnative 23 0 0 0 0 0 0\nnative 200 7 1 2 3 4 -5\n";
constexpr const char* new_description =
    "image 17\n"
    "native 1 0 3 0 0 0 0\nnative 25 0 0 0 0 0 0\nnative 24 0 0 0 0 0 0\nnative 22 0 14 0 0 0 0\n"
    "native 5 0 0 0 0 0 0\n"
    "native 24 0 0 0 0 0 0\nnative 1 0 1 0 0 0 0\nnative 13 0 0 0 0 0 0\nnative 5 0 0 0 0 0 0\n"
    "native 25 0 0 0 0 0 0\nnative 21 0 2 0 0 0 0\nnative 1 10 5 0 0 0 0\nnative 6 0 0 0 0 0 0\n"
    "native 12 0 0 0 0 0 0\nnative 6 0 0 0 0 0 0\nnative 23 0 0 0 0 0 0\nnative 200 7 1 2 3 4 -5\n";
// small.ovb: four instructions, two of them labelled.
constexpr const char* small_description =
    "image 4\nnative 1 2 5 0 0 0 0\nnative 20 0 3 0 0 0 0\nnative 19 0 0 0 0 0 0\nnative 12 0 0 0 0 0 0\n";

// Every run starts in a directory holding these.
void write_images(const TempDir& work) {
    write_image(work.path() / "old.ovb", old_description);
    write_image(work.path() / "new.ovb", new_description);
    write_image(work.path() / "small.ovb", small_description);
    write_image(work.path() / "bad.ovb", "magic ORV2\nimage 1\nnative 12 0 0 0 0 0 0\n");
    write_image(work.path() / "cut.ovb", "image 3\nnative 12 0 0 0 0 0 0\nnative 12 0 0 0 0 0 0\ncut 100\n");
    write_image(work.path() / "huge.ovb", "image 1000001\n");
}

constexpr const char* usage = "usage: orvdis-diff [-U N] [--native] [--color[=WHEN]] OLD NEW\n";

// The dup's hunk with three instructions of context on either side.
constexpr const char* dup_hunk =
    "@@ -1,6 +1,7 @@\n"
    "   [  1] store v0\n"
    " L2:\n"
    "   [  2] load v0\n"
    "   [  3] call L14\n"
    "+  [  4] dup\n"
    "   [  4>5] load v0\n"
    "   [  5>6] push 1 2^0\n"
    "   [  6>7] sub\n";
constexpr const char* dup_headers = "--- old.ovb (16 instructions)\n+++ new.ovb (17 instructions)\n";

std::string with_dup_headers(const char* hunks) {
    return std::string(dup_headers) + hunks;
}

struct DiffRun {
    const char* name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
};

void PrintTo(const DiffRun& c, std::ostream* os) {
    *os << c.name;
}

class Runs : public testing::TestWithParam<DiffRun> {};

TEST_P(Runs, LeaveTheirTextAndStatus) {
    const DiffRun& c = GetParam();
    TempDir work;
    write_images(work);
    const RunResult run = run_program(diff_binary(), c.args, {work.path(), "", 0});
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(first_difference(run.out, c.out), "");
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
}

const std::string small_inserted =
    "@@ -0,0 +0,4 @@\n+L0:\n+  [  0] push 5 2^2\n+  [  1] jz L3\n+  [  2] jump L0\n+L3:\n+  [  3] halt\n";
const std::string small_deleted =
    "@@ -0,4 +0,0 @@\n-L0:\n-  [  0] push 5 2^2\n-  [  1] jz L3\n-  [  2] jump L0\n-L3:\n-  [  3] halt\n";

const DiffRun statuses[] = {
    {"Same", {"old.ovb", "old.ovb"}, "", "", 0},
    {"Different", {"old.ovb", "new.ovb"}, with_dup_headers(dup_hunk), "", 1},
    {"OptionsAfterTheImages", {"old.ovb", "new.ovb", "--color=never"}, with_dup_headers(dup_hunk), "", 1},
    {"DeletedWhole",
     {"small.ovb", "/dev/null"},
     "--- small.ovb (4 instructions)\n+++ /dev/null (0 instructions)\n" + small_deleted,
     "",
     1},
    {"InsertedWhole",
     {"/dev/null", "small.ovb"},
     "--- /dev/null (0 instructions)\n+++ small.ovb (4 instructions)\n" + small_inserted,
     "",
     1},
    {"EmptyAgainstEmpty", {"/dev/null", "/dev/null"}, "", "", 0},
    // A lone - is a file name, as orvdis takes it; -- ends the options.
    {"DashIsAFileName", {"old.ovb", "-"}, "", "-: No such file or directory\n", 2},
    {"AfterDoubleDash", {"--", "-U", "new.ovb"}, "", "-U: No such file or directory\n", 2},
};

INSTANTIATE_TEST_SUITE_P(Statuses, Runs, testing::ValuesIn(statuses),
                         [](const auto& test) { return std::string(test.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Usage, Runs,
    testing::ValuesIn(std::vector<DiffRun>{
        {"NoArguments", {}, "", usage, 2},
        {"OneImage", {"old.ovb"}, "", usage, 2},
        {"ThreeImages", {"old.ovb", "new.ovb", "small.ovb"}, "", usage, 2},
        {"EightOperands", {"a", "b", "c", "d", "e", "f", "g", "h"}, "", usage, 2},
        {"TenOperands", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "", usage, 2},
        {"UnknownShort", {"-x", "old.ovb", "new.ovb"}, "", usage, 2},
        {"UnknownLong", {"--colour", "old.ovb", "new.ovb"}, "", usage, 2},
        {"ColorWhenUnknown", {"--color=sometimes", "old.ovb", "new.ovb"}, "", usage, 2},
        {"ColorWhenEmpty", {"--color=", "old.ovb", "new.ovb"}, "", usage, 2},
        {"ContextMissing", {"old.ovb", "new.ovb", "-U"}, "", usage, 2},
        {"ContextNotANumber", {"-U", "x", "old.ovb", "new.ovb"}, "", usage, 2},
        {"ContextNegative", {"-U", "-1", "old.ovb", "new.ovb"}, "", usage, 2},
        {"ContextEmpty", {"--unified=", "old.ovb", "new.ovb"}, "", usage, 2},
        {"ContextTrailing", {"-U3x", "old.ovb", "new.ovb"}, "", usage, 2},
        {"NativeWithValue", {"--native=1", "old.ovb", "new.ovb"}, "", usage, 2},
        // Usage is checked before any image is read.
        {"BeforeTheImages", {"nothere.ovb", "bad.ovb", "-q"}, "", usage, 2},
    }),
    [](const auto& test) { return std::string(test.param.name); });

constexpr const char* no_context_hunk = "@@ -4,0 +4,1 @@\n+  [  4] dup\n";
constexpr const char* five_context_hunk =
    "@@ -0,9 +0,10 @@\n"
    "   [  0] push 3 2^0\n"
    "   [  1] store v0\n"
    " L2:\n"
    "   [  2] load v0\n"
    "   [  3] call L14\n"
    "+  [  4] dup\n"
    "   [  4>5] load v0\n"
    "   [  5>6] push 1 2^0\n"
    "   [  6>7] sub\n"
    "   [  7>8] dup\n"
    "   [  8>9] store v0\n";
constexpr const char* native_hunk =
    "@@ -1,6 +1,7 @@\n"
    " [  1] native 25 0 0 0 0 0 0\n"
    " [  2] native 24 0 0 0 0 0 0\n"
    " [  3] native 22 0 14 0 0 0 0\n"
    "+[  4] native 5 0 0 0 0 0 0\n"
    " [  4>5] native 24 0 0 0 0 0 0\n"
    " [  5>6] native 1 0 1 0 0 0 0\n"
    " [  6>7] native 13 0 0 0 0 0 0\n";
// SGR: bold headers, a cyan hunk line, a green insertion.
constexpr const char* colored =
    "\x1b[1m--- old.ovb (16 instructions)\x1b[0m\n"
    "\x1b[1m+++ new.ovb (17 instructions)\x1b[0m\n"
    "\x1b[36m@@ -1,6 +1,7 @@\x1b[0m\n"
    "   [  1] store v0\n"
    " L2:\n"
    "   [  2] load v0\n"
    "   [  3] call L14\n"
    "\x1b[32m+  [  4] dup\x1b[0m\n"
    "   [  4>5] load v0\n"
    "   [  5>6] push 1 2^0\n"
    "   [  6>7] sub\n";

INSTANTIATE_TEST_SUITE_P(
    Options, Runs,
    testing::ValuesIn(std::vector<DiffRun>{
        {"NoContext", {"-U", "0", "old.ovb", "new.ovb"}, with_dup_headers(no_context_hunk), "", 1},
        {"NoContextJoined", {"-U0", "old.ovb", "new.ovb"}, with_dup_headers(no_context_hunk), "", 1},
        {"FiveContext", {"-U", "5", "old.ovb", "new.ovb"}, with_dup_headers(five_context_hunk), "", 1},
        {"FiveContextLong",
         {"--unified=5", "old.ovb", "new.ovb"},
         with_dup_headers(five_context_hunk),
         "",
         1},
        {"FiveContextLongApart",
         {"--unified", "5", "old.ovb", "new.ovb"},
         with_dup_headers(five_context_hunk),
         "",
         1},
        // More context than any image holds is taken as the most.
        {"HugeContextIsTheMost", {"-U", "99999999999999999999", "small.ovb", "small.ovb"}, "", "", 0},
        {"LastContextWins",
         {"-U", "5", "-U0", "old.ovb", "new.ovb"},
         with_dup_headers(no_context_hunk),
         "",
         1},
        {"Native", {"--native", "old.ovb", "new.ovb"}, with_dup_headers(native_hunk), "", 1},
        {"ColorAlways", {"--color=always", "old.ovb", "new.ovb"}, colored, "", 1},
        {"ColorAlone", {"--color", "old.ovb", "new.ovb"}, colored, "", 1},
        {"ColorNever", {"--color=never", "old.ovb", "new.ovb"}, with_dup_headers(dup_hunk), "", 1},
        // Not a terminal: a pipe gets no colour.
        {"ColorAuto", {"--color=auto", "old.ovb", "new.ovb"}, with_dup_headers(dup_hunk), "", 1},
        {"LastColorWins",
         {"--color=always", "--color=never", "old.ovb", "new.ovb"},
         with_dup_headers(dup_hunk),
         "",
         1},
    }),
    [](const auto& test) { return std::string(test.param.name); });

// A side that cannot be read: its path and orvdis's message, nothing on
// standard output, status 2; a fault on each side is reported for each.
INSTANTIATE_TEST_SUITE_P(
    Trouble, Runs,
    testing::ValuesIn(std::vector<DiffRun>{
        {"OldRejected", {"bad.ovb", "new.ovb"}, "", "bad.ovb: invalid ORV1 bytecode\n", 2},
        {"NewRejected", {"old.ovb", "bad.ovb"}, "", "bad.ovb: invalid ORV1 bytecode\n", 2},
        {"NewTruncated", {"old.ovb", "cut.ovb"}, "", "cut.ovb: truncated at 1\n", 2},
        {"OldCountTooLarge", {"huge.ovb", "old.ovb"}, "", "huge.ovb: count too large\n", 2},
        {"OldUnopenable", {"nothere.ovb", "new.ovb"}, "", "nothere.ovb: No such file or directory\n", 2},
        {"NewUnopenable", {"old.ovb", "nothere.ovb"}, "", "nothere.ovb: No such file or directory\n", 2},
        {"EmptyPath", {"old.ovb", ""}, "", "No such file or directory\n", 2},
        {"BothSides",
         {"cut.ovb", "nothere.ovb"},
         "",
         "cut.ovb: truncated at 1\nnothere.ovb: No such file or directory\n",
         2},
        // A directory reads as empty, which no image is.
        {"Directory", {"old.ovb", "."}, "", ".: invalid ORV1 bytecode\n", 2},
    }),
    [](const auto& test) { return std::string(test.param.name); });

// Git's external diff: path old-file old-hex old-mode new-file new-hex
// new-mode, and after a rename the new path and git's note. The sides are
// named a/PATH and b/PATH, a missing one /dev/null, and a difference is
// status 0, since git takes any other as the driver dying.
std::vector<std::string> git_args(const char* old_file, const char* new_file) {
    return {"prog.ovb", old_file, "1f2e3d", "100644", new_file, "4c5b6a", "100644"};
}
constexpr const char* git_headers = "--- a/prog.ovb (16 instructions)\n+++ b/prog.ovb (17 instructions)\n";

INSTANTIATE_TEST_SUITE_P(
    Git, Runs,
    testing::ValuesIn(std::vector<DiffRun>{
        {"Changed", git_args("old.ovb", "new.ovb"), std::string(git_headers) + dup_hunk, "", 0},
        {"Unchanged", git_args("old.ovb", "old.ovb"), "", "", 0},
        {"Added",
         {"prog.ovb", "/dev/null", ".", ".", "small.ovb", "4c5b6a", "100644"},
         "--- /dev/null (0 instructions)\n+++ b/prog.ovb (4 instructions)\n" + small_inserted,
         "",
         0},
        {"Deleted",
         {"prog.ovb", "small.ovb", "4c5b6a", "100644", "/dev/null", ".", "."},
         "--- a/prog.ovb (4 instructions)\n+++ /dev/null (0 instructions)\n" + small_deleted,
         "",
         0},
        {"Renamed",
         {"was.ovb", "old.ovb", "1f2e3d", "100644", "new.ovb", "4c5b6a", "100644", "prog.ovb",
          "similarity index 90%\nrename from was.ovb\nrename to prog.ovb\n"},
         "--- a/was.ovb (16 instructions)\n+++ b/prog.ovb (17 instructions)\n" + std::string(dup_hunk),
         "",
         0},
        {"WithOptions",
         {"--native", "-U0", "prog.ovb", "old.ovb", "1", "100644", "new.ovb", "2", "100644"},
         std::string(git_headers) + "@@ -4,0 +4,1 @@\n+[  4] native 5 0 0 0 0 0 0\n",
         "",
         0},
        {"OldRejected", git_args("bad.ovb", "new.ovb"), "", "a/prog.ovb: invalid ORV1 bytecode\n", 2},
        {"NewUnopenable", git_args("old.ovb", "nothere.ovb"), "", "b/prog.ovb: No such file or directory\n",
         2},
    }),
    [](const auto& test) { return std::string(test.param.name); });

// Standard output that refuses the text: reported as orvdis reports it,
// with diff's status for trouble. Images that are the same write nothing,
// so nothing is refused.
TEST(DiffOutput, FullDeviceIsAWriteError) {
    TempDir work;
    write_images(work);
    const RunResult run = run_program(diff_binary(), {"old.ovb", "new.ovb"}, {work.path(), "/dev/full", 0});
    EXPECT_EQ(run.err, "write error: No space left on device\n");
    EXPECT_EQ(run.status, 2);
    const RunResult same = run_program(diff_binary(), {"old.ovb", "old.ovb"}, {work.path(), "/dev/full", 0});
    EXPECT_EQ(same.err, "");
    EXPECT_EQ(same.status, 0);
}

// Git hands an external diff the path alone for a path a merge left
// unmerged, with its two variables set; named as git's own diff names it,
// with status 0, since git takes any other as the driver dying. Without
// git's variables a path alone is a usage error (Usage.OneImage).
TEST(DiffGit, UnmergedPathAloneIsNamed) {
    TempDir work;
    write_images(work);
    const std::vector<std::string> environments[] = {
        {"GIT_DIFF_PATH_COUNTER=1", "GIT_DIFF_PATH_TOTAL=2"},
        {"GIT_DIFF_PATH_TOTAL=1"},
        {"GIT_DIFF_PATH_COUNTER=3"},
    };
    for (const auto& environment : environments) {
        RunOptions options{work.path(), "", 0};
        options.environment = environment;
        // The path need not be an image, nor be there: it is not read.
        for (const char* path : {"old.ovb", "dir/gone.ovb"}) {
            const RunResult run = run_program(diff_binary(), {path}, options);
            EXPECT_EQ(run.out, std::string("* Unmerged path ") + path + "\n") << environment.front();
            EXPECT_EQ(run.err, "") << environment.front();
            EXPECT_EQ(run.status, 0) << environment.front();
        }
        // Two paths and more keep their meaning under git.
        const RunResult run = run_program(diff_binary(), {"old.ovb", "new.ovb"}, options);
        EXPECT_EQ(run.out, with_dup_headers(dup_hunk)) << environment.front();
        EXPECT_EQ(run.status, 1) << environment.front();
        const RunResult three = run_program(diff_binary(), {"old.ovb", "new.ovb", "small.ovb"}, options);
        EXPECT_EQ(three.err, usage) << environment.front();
        EXPECT_EQ(three.status, 2) << environment.front();
    }
    // Standard output that refuses the line is trouble, as for a diff.
    RunOptions full{work.path(), "/dev/full", 0};
    full.environment = {"GIT_DIFF_PATH_TOTAL=1"};
    const RunResult run = run_program(diff_binary(), {"old.ovb"}, full);
    EXPECT_EQ(run.err, "write error: No space left on device\n");
    EXPECT_EQ(run.status, 2);
}

// A text far longer than one block comes whole, block after block.
TEST(DiffOutput, LongTextComesWhole) {
    TempDir work;
    constexpr int count = 12000;
    std::string description = "image " + std::to_string(count) + "\n";
    std::string expected =
        "--- big.ovb (12000 instructions)\n+++ /dev/null (0 instructions)\n@@ -0,12000 +0,0 @@\n";
    for (int j = 0; j < count; ++j) {
        description += "native 1 0 " + std::to_string(j) + " 0 0 0 0\n";
        const std::string index = std::to_string(j);
        expected.append("-  [").append(index.size() < 3 ? 3 - index.size() : 0, ' ').append(index);
        expected.append("] push ").append(index).append(" 2^0\n");
    }
    write_image(work.path() / "big.ovb", description);
    const RunResult run = run_program(diff_binary(), {"big.ovb", "/dev/null"}, {work.path(), "", 0});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "");
    EXPECT_GT(expected.size(), 2u * 128 * 1024);
    EXPECT_EQ(first_difference(run.out, expected), "");
}

TEST(DiffOutput, ClosedPipeEndsTheRunBySigpipe) {
    TempDir work;
    write_images(work);
    RunOptions options{work.path(), "", 0};
    options.stdout_closed_pipe = true;
    const RunResult run = run_program(diff_binary(), {"old.ovb", "new.ovb"}, options);
    EXPECT_EQ(run.signal, SIGPIPE);
    EXPECT_EQ(run.err, "");
}

// No standard output at all: the images' files take its descriptor while
// they are read, and the text then finds it closed.
TEST(DiffOutput, ClosedStandardOutputIsAWriteError) {
    TempDir work;
    write_images(work);
    RunOptions options{work.path(), "", 0};
    options.stdout_closed = true;
    const RunResult run = run_program(diff_binary(), {"old.ovb", "new.ovb"}, options);
    EXPECT_EQ(run.err, "write error: Bad file descriptor\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.signal, 0);
}

// The first error wins, as in orvdis: a block refused, then a close that
// fails with another error, is reported with the block's; a close alone
// with its own. strace makes the calls on the output file fail.
TEST(DiffOutput, FirstErrorWinsOverTheClose) {
    if (const char* why = cannot_trace()) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    write_images(work);
    const std::string output = (work.path() / "stdout.txt").string();
    const struct {
        std::vector<std::string> inject;
        const char* err;
    } rows[] = {
        {{"inject=write:error=EIO", "inject=close:error=ENOSPC"}, "write error: Input/output error\n"},
        {{"inject=close:error=ENOSPC"}, "write error: No space left on device\n"},
        // Refused for want of memory, the text is still a write's fault.
        {{"inject=write:error=ENOMEM"}, "write error: Cannot allocate memory\n"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"-f", "-o", "/dev/null", "-P", output, "-e", "trace=write,close"};
        for (const std::string& inject : row.inject) {
            args.insert(args.end(), {"-e", inject});
        }
        args.insert(args.end(), {diff_binary(), "old.ovb", "new.ovb"});
        RunOptions options{work.path(), output, 0};
        const RunResult run = run_program(ORVDIS_STRACE, args, options);
        EXPECT_EQ(run.err, row.err) << row.inject.back();
        EXPECT_EQ(run.status, 2) << row.inject.back();
        EXPECT_EQ(run.signal, 0);
    }
}

// Memory that cannot be had, at each mapping the run makes from the first
// image's load to the diff's text: a load's fault is reported after its
// image's path, the diff's and its text block's as "oom" alone, with
// nothing on standard output and status 2. The mappings are found in a trace of a good
// run and each made to fail, with all after it, by strace.
TEST(DiffOutput, OutOfMemoryAtEachMappingIsReported) {
    if (const char* why = cannot_trace()) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    write_images(work);
    const RunResult traced = run_program(ORVDIS_STRACE,
                                         {"-f", "-o", "trace.txt", "-e", "trace=/^mmap2?$,/^open,close,write",
                                          diff_binary(), "old.ovb", "new.ovb"},
                                         {work.path(), "", 0});
    ASSERT_EQ(traced.status, 1) << traced.err;
    std::string trace;
    ASSERT_TRUE(read_file((work.path() / "trace.txt").string(), trace));
    // Each mapping's call and its count among the calls of its name, with
    // the image being loaded when it was made (none: the diff's own).
    struct Mapping {
        std::string call;
        std::size_t nth;
        std::string loading;
    };
    std::vector<Mapping> mappings;
    std::size_t nth = 0;
    std::string loading;
    bool started = false;
    for (std::size_t at = 0, end = 0; at < trace.size(); at = end + 1) {
        end = std::min(trace.find('\n', at), trace.size());
        const std::string line = trace.substr(at, end - at);
        if (line.find("resumed>") != std::string::npos) {
            continue;
        }
        for (const char* image : {"old.ovb", "new.ovb"}) {
            if (line.find("open") != std::string::npos &&
                line.find(std::string("\"") + image + "\"") != std::string::npos) {
                loading = image;
                started = true;
            }
        }
        if (line.find(" close(") != std::string::npos) {
            loading.clear();
        }
        if (line.find(" write(1,") != std::string::npos) {
            break;
        }
        const std::size_t open = line.find("mmap");
        if (open != std::string::npos) {
            ++nth;
            if (started) {
                mappings.push_back({line.substr(open, line.find('(', open) - open), nth, loading});
            }
        }
    }
    if (mappings.empty() || !mappings.back().loading.empty()) {
        GTEST_SKIP() << "the library takes its memory from the C allocator here: no mappings to fail";
    }
    for (const Mapping& mapping : mappings) {
        const std::string inject =
            "inject=" + mapping.call + ":error=ENOMEM:when=" + std::to_string(mapping.nth) + "+";
        const RunResult run = run_program(ORVDIS_STRACE,
                                          {"-f", "-o", "/dev/null", "-e", "trace=" + mapping.call, "-e",
                                           inject, diff_binary(), "old.ovb", "new.ovb"},
                                          {work.path(), "", 0});
        // Every mapping after the one made to fail fails too: old.ovb's load
        // failing, new.ovb's does as well, and each is reported.
        const std::string expected = mapping.loading.empty()        ? "oom\n"
                                     : mapping.loading == "old.ovb" ? "old.ovb: oom\nnew.ovb: oom\n"
                                                                    : "new.ovb: oom\n";
        EXPECT_EQ(run.err, expected) << inject;
        EXPECT_EQ(run.status, 2) << inject;
        EXPECT_EQ(run.out, "") << inject;
    }
}

// Colour by default on a terminal alone, and not when NO_COLOR is set to
// anything but "": standard output is a pseudo-terminal, in raw mode so
// that newlines arrive as written. The test holds the terminal open, so
// what the run wrote stays readable after it ends.
class Terminal {
public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            return;
        }
        path_ = ptsname(master_);
        slave_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
        termios mode{};
        if (slave_ < 0 || tcgetattr(slave_, &mode) != 0) {
            return;
        }
        cfmakeraw(&mode);
        raw_ = tcsetattr(slave_, TCSANOW, &mode) == 0;
    }
    ~Terminal() {
        close(slave_);
        close(master_);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    bool ready() const { return raw_; }
    const std::string& path() const { return path_; }

    // What the run wrote, up to `size` bytes: the bytes may reach this
    // side a moment after the run ends.
    std::string read_text(std::size_t size) const {
        std::string text;
        char buffer[4096];
        while (text.size() < size) {
            pollfd readable{master_, POLLIN, 0};
            // A bound on the wait, should the text never come.
            if (poll(&readable, 1, 30000) != 1) {
                break;
            }
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
    bool raw_ = false;
};

TEST(DiffColor, OnATerminalUnlessNoColorSaysNo) {
    TempDir work;
    write_images(work);
    // This process's own NO_COLOR would come first in the run's environment.
    unsetenv("NO_COLOR");
    const std::string plain = with_dup_headers(dup_hunk);
    const struct {
        const char* color;
        std::vector<std::string> environment;
        std::string out;
    } rows[] = {
        {"--color=auto", {}, colored},
        {"--color=auto", {"NO_COLOR="}, colored},
        {"--color=auto", {"NO_COLOR=1"}, plain},
        // Asked for by name, colour is given or not whatever NO_COLOR says.
        {"--color=always", {"NO_COLOR=1"}, colored},
        {"--color=never", {}, plain},
    };
    for (const auto& row : rows) {
        const std::string setting = std::string(row.color) + ", " +
                                    (row.environment.empty() ? "NO_COLOR unset" : row.environment.front());
        Terminal terminal;
        ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
        RunOptions options{work.path(), terminal.path(), 0};
        options.environment = row.environment;
        const RunResult run = run_program(diff_binary(), {row.color, "old.ovb", "new.ovb"}, options);
        EXPECT_EQ(run.status, 1) << setting;
        EXPECT_EQ(run.err, "") << setting;
        EXPECT_EQ(first_difference(terminal.read_text(row.out.size()), row.out), "") << setting;
    }
    // No option at all is --color=auto.
    Terminal terminal;
    ASSERT_TRUE(terminal.ready()) << "no pseudo-terminal";
    run_program(diff_binary(), {"old.ovb", "new.ovb"}, {work.path(), terminal.path(), 0});
    EXPECT_EQ(first_difference(terminal.read_text(std::string(colored).size()), colored), "");
}

}  // namespace

namespace {

// An image of `count` instructions whose values follow from `seed`, so
// that two seeds give images with nothing in common.
std::string numbered_image(int count, int seed) {
    std::string description = "image " + std::to_string(count) + "\n";
    for (int j = 0; j < count; ++j) {
        description.append("native 1 0 ").append(std::to_string(seed * 1'000'000 + j)).append(" 0 0 0 0\n");
    }
    return description;
}

}  // namespace

// Memory that runs out after both images are loaded, as the diff takes
// its own: "oom" alone, status 2, nothing written. The limit is the least
// under which both loads succeed, found by trying.
TEST(DiffOutput, OutOfMemoryForTheDiffIsReported) {
    if (sanitized || under_emulator()) {
        GTEST_SKIP() << "the limit would count the sanitizer's or the emulator's own memory";
    }
    TempDir work;
    write_image(work.path() / "a.ovb", numbered_image(40'000, 1));
    write_image(work.path() / "b.ovb", numbered_image(40'000, 2));
    const auto run_under = [&](unsigned long long limit) {
        return run_program(diff_binary(), {"a.ovb", "b.ovb"}, {work.path(), "", limit});
    };
    constexpr unsigned long long step = 16 * 1024;
    const unsigned long long loads_fit = least_where(0, 1ull << 32, step, [&](unsigned long long limit) {
        return run_under(limit).err.find(".ovb: ") == std::string::npos;
    });
    const unsigned long long all_fit = least_where(
        0, 1ull << 32, step, [&](unsigned long long limit) { return run_under(limit).status == 1; });
    ASSERT_LT(loads_fit, all_fit) << "the diff took no memory beyond the loads'";
    const RunResult run = run_under(loads_fit);
    EXPECT_EQ(run.err, "oom\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
}
