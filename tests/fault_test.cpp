// Faults that golden files cannot set up: FIFOs, a closed pipe on standard
// output, no standard output at all, permissions, a file-size limit. Each row gives the arguments and
// what the run must leave: standard output and error, status or signal,
// and the directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image.hpp"
#include "image_builder.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"
#include "test_support.hpp"
#include "traced.hpp"

using namespace orvdis;

namespace fs = std::filesystem;

namespace {

// Every run starts in a directory holding these, and list.txt must keep
// its text unless the run lists into it.
constexpr const char* small_image =
    "image 3\nnative 1 2 5 0 0 0 0\nnative 19 0 0 0 0 0 0\nnative 12 0 0 0 0 0 0\n";
constexpr const char* precious = "precious\n";

struct FaultCase {
    const char* name;
    std::vector<std::string> args;
    const char* fifo_image = nullptr;        // in.fifo delivers this description's bytes
    std::size_t fifo_cut = 0;                // ... only this many of them, when not 0
    const char* deny = nullptr;              // this file gets mode 0; run as nobody when root
    bool closed_pipe = false;                // standard output is a pipe nobody reads
    bool closed_stdout = false;              // the run starts with no standard output
    bool large = false;                      // prog.ovb holds 20,000 records instead of 3
    unsigned long long file_size_limit = 0;  // bytes any file may grow to, standard output's included
    const char* out = "";
    const char* err = "";
    int status = -1;  // -1: ended by `signal`
    int signal = 0;
    std::vector<std::string> left = {"list.txt", "prog.ovb"};  // besides in.fifo, which stays
};

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

std::string large_description() {
    std::string text = "image 20000\n";
    for (int j = 0; j < 20000; ++j) {
        text += "native 19 0 " + std::to_string(j / 2) + " 0 0 0 0\n";
    }
    return text;
}

class Faults : public testing::TestWithParam<FaultCase> {};

TEST_P(Faults, EndWithTheirMessageAndStatus) {
    const FaultCase& c = GetParam();
    TempDir work;
    write_image(work.path() / "prog.ovb", c.large ? large_description() : small_image);
    std::ofstream(work.path() / "list.txt", std::ios::binary) << precious;
    RunOptions options{work.path(), "", 0};
    // The checkout may lie in a folder only its owner can enter, so the
    // user the run drops to gets a copy of the binary beside its work.
    TempDir reachable;
    std::string binary = orvdis_binary();
    if (c.deny != nullptr) {
        ASSERT_EQ(chmod((work.path() / c.deny).c_str(), 0), 0);
        // Root opens files whatever their mode, so the run drops to a user
        // that the mode binds; the directory stays open to it.
        ASSERT_EQ(chmod(work.path().c_str(), 0755), 0);
        ASSERT_EQ(chmod(reachable.path().c_str(), 0755), 0);
        binary = (reachable.path() / "orvdis").string();
        fs::copy_file(orvdis_binary(), binary);
        options.unprivileged = true;
    }
    options.stdout_closed_pipe = c.closed_pipe;
    options.stdout_closed = c.closed_stdout;
    options.file_size_limit = c.file_size_limit;
    if (c.fifo_image != nullptr) {
        options.fifo = "in.fifo";
        options.fifo_bytes = image_of(c.fifo_image);
        if (c.fifo_cut != 0) {
            options.fifo_bytes.resize(c.fifo_cut);
        }
    }
    const RunResult run = run_program(binary, c.args, options);

    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.signal, c.signal);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work.path())) {
        if (entry.path().filename() != "in.fifo") {
            left.push_back(entry.path().filename().string());
        }
    }
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
    if (c.deny == nullptr || std::string(c.deny) != "list.txt") {
        std::string text;
        ASSERT_TRUE(read_file((work.path() / "list.txt").string(), text));
        EXPECT_EQ(text, precious);
    }
}

const FaultCase fault_cases[] = {
    // A FIFO gives what its writer sent, then end of file.
    {.name = "FifoTenBytes",
     .args = {"in.fifo", "--out", "list.txt"},
     .fifo_image = "image 1\nnative 12 0 0 0 0 0 0\n",
     .fifo_cut = 10,
     .err = "invalid ORV1 bytecode\n",
     .status = 2},
    {.name = "FifoCountTwoOneRecord",
     .args = {"in.fifo", "--out", "list.txt"},
     .fifo_image = "image 2\nnative 12 0 0 0 0 0 0\n",
     .err = "truncated at 1\n",
     .status = 2},
    {.name = "FifoWholeImage",
     .args = {"in.fifo"},
     .fifo_image = "image 1\nnative 12 0 0 0 0 0 0\n",
     .out = "; disassembly of in.fifo (1 instructions)\n  [  0] halt\n",
     .status = 0},
    {.name = "UnreadableInput",
     .args = {"prog.ovb", "--out", "list.txt"},
     .deny = "prog.ovb",
     .err = "prog.ovb: Permission denied\n",
     .status = 1},
    {.name = "UnwritableOutput",
     .args = {"prog.ovb", "--out", "list.txt"},
     .deny = "list.txt",
     .err = "list.txt: Permission denied\n",
     .status = 1},
    // A reader that went away ends the program by SIGPIPE, with no message,
    // whether the listing fits the stream's buffer or not.
    {.name = "ClosedPipeSmall", .args = {"prog.ovb"}, .closed_pipe = true, .signal = SIGPIPE},
    {.name = "ClosedPipeSmallNative",
     .args = {"prog.ovb", "--native"},
     .closed_pipe = true,
     .signal = SIGPIPE},
    {.name = "ClosedPipeLarge", .args = {"prog.ovb"}, .closed_pipe = true, .large = true, .signal = SIGPIPE},
    {.name = "ClosedPipeLargeNative",
     .args = {"--native", "prog.ovb"},
     .closed_pipe = true,
     .large = true,
     .signal = SIGPIPE},
    // No standard output: a block of the listing is refused, then the
    // close fails too; the first error is the one reported, whatever the
    // listing's size.
    {.name = "ClosedStdoutSmall",
     .args = {"prog.ovb"},
     .closed_stdout = true,
     .err = "write error: Bad file descriptor\n",
     .status = 1},
    {.name = "ClosedStdoutLarge",
     .args = {"prog.ovb"},
     .closed_stdout = true,
     .large = true,
     .err = "write error: Bad file descriptor\n",
     .status = 1},
    // A file-size limit smaller than the listing ends the program by
    // SIGXFSZ, with the listing cut at the limit.
    {.name = "FileSizeLimitBelowListing",
     .args = {"prog.ovb"},
     .file_size_limit = 16,
     .out = "; disassembly of",
     .signal = SIGXFSZ},
};

INSTANTIATE_TEST_SUITE_P(Run, Faults, testing::ValuesIn(fault_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A FIFO whose writer sends the image in odd-sized pieces with a pause
// after each: the loader's reads come back short, on both sides of its
// batch edges, and the run ends exactly as it does for the same bytes in a
// regular file.
struct PiecesCase {
    const char* name;
    std::size_t count;    // records the header announces
    std::size_t records;  // whole records sent
    std::size_t extra;    // bytes of the next record sent after them
    std::size_t piece;    // bytes per write
    const char* err;
    int status;
};

void PrintTo(const PiecesCase& c, std::ostream* os) {
    *os << c.name;
}

// `records` whole records and `extra` bytes of the next one. Record j:
// opcode 1 + j % 29, operand 0 j, the others j + 1 to j + 4.
std::string counted_records(std::size_t count, std::size_t records, std::size_t extra) {
    std::string bytes = generated_image(ImageHeader{count}, records + 1, [](std::uint64_t j) {
        const auto value = static_cast<std::int64_t>(j);
        return ImageRecord{.opcode = static_cast<std::uint8_t>(1 + j % 29),
                           .operands = {value, value + 1, value + 2, value + 3, value + 4}};
    });
    bytes.resize(header_size + records * record_size + extra);
    return bytes;
}

class FifoPieces : public testing::TestWithParam<PiecesCase> {};

TEST_P(FifoPieces, EndAsTheSameBytesInAFile) {
    const PiecesCase& c = GetParam();
    TempDir work;
    const std::string bytes = counted_records(c.count, c.records, c.extra);
    std::ofstream(work.path() / "prog.ovb", std::ios::binary) << bytes;
    RunOptions options{work.path(), "", 0};
    const RunResult from_file = run_program(orvdis_binary(), {"prog.ovb", "--native"}, options);
    options.fifo = "in.fifo";
    options.fifo_bytes = bytes;
    options.fifo_piece = c.piece;
    const RunResult from_fifo = run_program(orvdis_binary(), {"in.fifo", "--native"}, options);

    EXPECT_EQ(from_fifo.err, c.err);
    EXPECT_EQ(from_fifo.status, c.status);
    EXPECT_EQ(from_fifo.err, from_file.err);
    EXPECT_EQ(from_fifo.status, from_file.status);
    EXPECT_EQ(from_fifo.out, from_file.out);
    if (c.status == 0) {
        EXPECT_EQ(std::count(from_fifo.out.begin(), from_fifo.out.end(), '\n'), c.count + 2);
    }
}

constexpr std::size_t batch = batch_records;

const PiecesCase pieces_cases[] = {
    {"WholeAcrossBatchEdges", 2 * batch + 5, 2 * batch + 5, 0, 4099, "", 0},
    {"WholeInSmallPieces", batch + 3, batch + 3, 0, 1009, "", 0},
    {"CutInsideLaterBatch", 3 * batch, 2 * batch + 17, 20, 4099, "truncated at 8209\n", 2},
    {"CutAtBatchEdge", 2 * batch + 5, batch, 0, 4097, "truncated at 4096\n", 2},
};

INSTANTIATE_TEST_SUITE_P(Run, FifoPieces, testing::ValuesIn(pieces_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A file system may report a lost write only when the file is closed: the
// whole listing went out, then the close fails, and the run must say so.
// strace makes the close of that one file fail.
TEST(CloseFault, AfterAWholeListingIsReported) {
    if (const char* why = cannot_trace()) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    write_image(work.path() / "prog.ovb", small_image);
    std::ofstream(work.path() / "list.txt", std::ios::binary) << precious;
    const RunOptions options{work.path(), "", 0};
    const RunResult listed = run_program(orvdis_binary(), {"prog.ovb"}, options);
    ASSERT_EQ(listed.status, 0) << listed.err;

    const std::string listing = (work.path() / "list.txt").string();
    const RunResult run =
        run_program(ORVDIS_STRACE,
                    {"-f", "-o", "/dev/null", "-P", listing, "-e", "trace=close", "-e",
                     "inject=close:error=EIO", orvdis_binary(), "prog.ovb", "--out", "list.txt"},
                    options);
    EXPECT_EQ(run.err, "list.txt: Input/output error\n");
    EXPECT_EQ(run.status, 1);
    std::string written;
    ASSERT_TRUE(read_file(listing, written));
    EXPECT_EQ(first_difference(written, listed.out), "");
}

// The first error wins: a listing whose first block the output refuses,
// and whose close then fails with another error, is reported with the
// block's error, for a named output and for standard output (a file here,
// so that strace can single it out). Each error is injected on that file
// alone.
struct FirstError {
    const char* name;
    bool to_file;
    std::vector<std::string> inject;
    const char* err;
};

void PrintTo(const FirstError& c, std::ostream* os) {
    *os << c.name;
}

class FirstErrorWins : public testing::TestWithParam<FirstError> {};

TEST_P(FirstErrorWins, OverTheClose) {
    const FirstError& c = GetParam();
    if (const char* why = cannot_trace()) {
        GTEST_SKIP() << why;
    }
    TempDir work;
    write_image(work.path() / "prog.ovb", small_image);
    const std::string output = (work.path() / (c.to_file ? "list.txt" : "stdout.txt")).string();
    std::vector<std::string> args = {"-f", "-o", "/dev/null", "-P", output, "-e", "trace=write,close"};
    for (const std::string& inject : c.inject) {
        args.insert(args.end(), {"-e", inject});
    }
    args.insert(args.end(), {orvdis_binary(), "prog.ovb"});
    if (c.to_file) {
        args.insert(args.end(), {"--out", "list.txt"});
    }
    RunOptions options{work.path(), "", 0};
    options.stdout_path = c.to_file ? "" : output;
    const RunResult run = run_program(ORVDIS_STRACE, args, options);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.signal, 0);
}

const FirstError first_errors[] = {
    {"NamedOutput",
     true,
     {"inject=write:error=EIO", "inject=close:error=ENOSPC"},
     "list.txt: Input/output error\n"},
    {"StandardOutput",
     false,
     {"inject=write:error=EIO", "inject=close:error=ENOSPC"},
     "write error: Input/output error\n"},
    {"NamedOutputCloseAlone", true, {"inject=close:error=ENOSPC"}, "list.txt: No space left on device\n"},
    {"StandardOutputCloseAlone",
     false,
     {"inject=close:error=ENOSPC"},
     "write error: No space left on device\n"},
};

INSTANTIATE_TEST_SUITE_P(Run, FirstErrorWins, testing::ValuesIn(first_errors),
                         [](const auto& test) { return std::string(test.param.name); });

static_assert(batch == 4096, "the truncation messages above name records of batches of 4096");

}  // namespace
