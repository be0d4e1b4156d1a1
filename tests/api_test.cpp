// liborvdis through its C interface: loads and their faults, both listings
// against the program's own, a sink that refuses, one line into buffers of
// every size, targets and who names whom, images made from their fields
// and written back out, and two threads listing at once. Linked against
// the shared library, as a user of it is.
#include <gtest/gtest.h>
#include <orvdis/orvdis.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "failing_new.hpp"
#include "image.hpp"
#include "image_builder.hpp"
#include "memory_stream.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"
#include "test_support.hpp"

namespace {

// An image handle that frees itself.
struct Handle {
    // Stays null until a load fills it. A load that fails still puts a handle here, since the
    // fault is read from it. orvdis_free takes null, so an unfilled Handle can go out of scope.
    orvdis_image* image = nullptr;
    // Starts at -1, which orvdis_status_text knows as no status, so a test that forgets to store a
    // load's result fails its status check instead of passing on a leftover 0.
    int status = -1;
    Handle() = default;
    // Copies would each free the same image, so there are none.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { orvdis_free(image); }
};

// An index of sources that frees itself.
struct Sources {
    // Left null when indexing fails: unlike an image handle, an index carries no fault of its own
    // to read afterwards, just the status.
    orvdis_sources* index = nullptr;
    int status = -1;
    Sources() = default;
    Sources(const Sources&) = delete;
    Sources& operator=(const Sources&) = delete;
    ~Sources() { orvdis_free_sources(index); }
};

// Stores both results in `handle` without freeing an image it already holds, so callers pass a
// fresh Handle.
void load_bytes(const std::string& bytes, Handle& handle) {
    handle.status = orvdis_load_bytes(bytes.data(), bytes.size(), &handle.image);
}

// `count` records of every shape: known and unknown codes, targets in and
// out of range, short and long operands, drawn from a fixed seed.
std::string random_image(std::size_t count, std::uint64_t seed) {
    std::uint64_t state = seed;
    const auto next = [&state] {
        // A linear congruential step. Unsigned arithmetic wraps at 64 bits by definition, so a
        // seed gives the same image on every run and platform.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The low bits of such a generator repeat after short periods (the lowest simply
        // alternates, as multiplier and increment are both odd), so the bottom 11 are dropped.
        // What is left is below 2^53.
        return state >> 11;
    };
    return generated_image(count, [&](std::uint64_t) {
        ImageRecord record;
        const std::uint64_t pick = next();
        // One record in eight, on average, draws its code from the whole byte. The others draw
        // from 0 to 30, which spans the named codes 1 to 29 and one unnamed code on either side of
        // them.
        record.opcode = static_cast<std::uint8_t>(pick % 8 == 0 ? next() % 256 : next() % 31);
        record.exponent = static_cast<std::uint8_t>(next() % 256);
        // Junk that a load has to accept and ignore. with_reserved_cleared relies on these bytes
        // coming back as 0 when the image is written out.
        record.reserved.fill(0x5a);
        for (std::int64_t& operand : record.operands) {
            const std::uint64_t shape = next() % 4;
            // Shape 0 is an index near the image: with a count of 1000 it gives 0 to 1002, so the
            // last three values fall just outside. Shape 1 is zero. Shapes 2 and 3 shift a draw
            // left by 0 to 39 bits, which spreads operands over many lengths and may push high
            // bits off the top. The left side of << is evaluated first since C++17, so the order
            // of the two draws is fixed.
            const std::uint64_t value =
                shape == 0 ? next() % (count + 3) : (shape == 1 ? 0 : next() << (next() % 40));
            // Shape 3 is negated while still unsigned, where 0 - value wraps. Negating the signed
            // value could overflow for INT64_MIN.
            operand = static_cast<std::int64_t>(shape == 3 ? 0 - value : value);
        }
        return record;
    });
}

// A sink that takes every block: `context` is the std::string to grow, and returning 0 asks for
// the next block. Several tests pass a null context with it, because they expect the call to be
// turned down before any block is offered.
int append_block(void* context, const char* bytes, std::size_t size) {
    static_cast<std::string*>(context)->append(bytes, size);
    return 0;
}

// Gathers a whole listing through the sink calls. `path` matters to the disassembly alone, whose
// heading shows it; the native listing takes no path. A failure is recorded but the text so far is
// still returned, so the caller's comparison shows how far it got.
std::string emitted(const orvdis_image* image, bool native, const char* path = "t.ovb") {
    std::string text;
    const int error = native ? orvdis_emit_native(image, append_block, &text)
                             : orvdis_emit_disassembly(image, path, append_block, &text);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return text;
}

// The same listing as emitted() gives, but through the stdio calls, so that comparing both with
// one expected text checks the two ways out.
std::string written(const orvdis_image* image, bool native, const char* path = "t.ovb") {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    EXPECT_NE(out, nullptr);
    const int error = native ? orvdis_write_native(image, out) : orvdis_write_disassembly(image, path, out);
    EXPECT_EQ(error, 0) << std::strerror(error);
    // open_memstream sets `data` and `size` only when the stream is flushed or closed, so the
    // close has to come before the text is built from them. The buffer then belongs to the caller,
    // who frees it.
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

// What perror writes for `error` after `prefix`, newline included.
std::string perror_text(const std::string& prefix, int error) {
    testing::internal::CaptureStderr();
    // Set after the capture has begun, since starting a capture makes system calls that may change
    // errno.
    errno = error;
    // With an empty prefix perror leaves out the colon and space too and prints the error text
    // alone, which is what orvdis_error_text is compared with.
    std::perror(prefix.c_str());
    return testing::internal::GetCapturedStderr();
}

// Loader faults, from memory and from a file of the same bytes.
struct LoadCase {
    const char* name;
    std::string bytes;
    // The literal 2 in the cases is the status of a rejected image; 0 is success.
    int status;
    const char* message;
    // What orvdis_count reports, which is 0 for a rejected image whatever its header claims.
    std::uint64_t count;
    int kind;
    // 0 stands both for a cut in record 0 and for no cut at all; `kind` tells the two apart.
    std::uint64_t truncated_at = 0;
};

// gtest finds this by argument-dependent lookup. Without it a failing case would be printed as the
// raw bytes of the struct, pointers and padding included.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LoadCase> load_cases() {
    const std::string bad_version = image_of("version 2\nimage 0");
    // One more than the cap. No records follow the header, so the expected "count too large" also
    // shows that the count is judged before the records are looked for; otherwise this would be
    // "truncated at 0".
    const std::string too_large = image_of("image 1000001");
    // TruncatedAtThree is cut to 200 bytes. The 16-byte header and three 48-byte records take 160,
    // and the fourth record would end at 208, so record 3, counting from 0, is the first that is
    // not whole. TruncatedPastABatch has 4099 whole records and then 47 bytes, one short of
    // another, so the index named is 4099. TrailingBytes shows that bytes after the last record
    // are no fault.
    return {
        {"Empty", "", 2, "invalid ORV1 bytecode", 0, ORVDIS_BAD_HEADER},
        {"ShortHeader", image_of("image 0\ncut 7"), 2, "invalid ORV1 bytecode", 0, ORVDIS_BAD_HEADER},
        {"BadMagic", image_of("magic ORV2\nimage 0"), 2, "invalid ORV1 bytecode", 0, ORVDIS_BAD_HEADER},
        {"BadVersion", bad_version, 2, "invalid ORV1 bytecode", 0, ORVDIS_BAD_HEADER},
        {"CountTooLarge", too_large, 2, "count too large", 0, ORVDIS_COUNT_TOO_LARGE},
        {"TruncatedAtThree",
         image_of("image 5\nnative 1 0 0 0 0 0 0\nnative 1 0 0 0 0 0 0\n"
                  "native 1 0 0 0 0 0 0\nnative 1 0 0 0 0 0 0\ncut 200"),
         2, "truncated at 3", 0, ORVDIS_TRUNCATED, 3},
        {"TruncatedAtZero", image_of("image 1"), 2, "truncated at 0", 0, ORVDIS_TRUNCATED, 0},
        {"TruncatedPastABatch",
         generated_image(ImageHeader{4100}, 4099, [](std::uint64_t) { return ImageRecord{.opcode = 12}; }) +
             std::string(47, '\0'),
         2, "truncated at 4099", 0, ORVDIS_TRUNCATED, 4099},
        {"EmptyImage", image_of("image 0"), 0, "", 0, ORVDIS_NO_FAULT},
        {"TrailingBytes", image_of("image 1\nnative 12 0 0 0 0 0 0\ntrailing 1 2 3"), 0, "", 1,
         ORVDIS_NO_FAULT},
    };
}

class Loads : public testing::TestWithParam<LoadCase> {};

// Loads one set of bytes three ways, from memory, from a file, and from a file with
// ORVDIS_LOAD_BRIEF, and holds all three handles to the same answers.
TEST_P(Loads, FromMemoryAndFromAFileAgree) {
    const LoadCase& c = GetParam();
    Handle memory;
    load_bytes(c.bytes, memory);
    TempDir dir;
    const std::string path = (dir.path() / "image.ovb").string();
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // loads below open the path.
    std::ofstream(path, std::ios::binary) << c.bytes;
    Handle file;
    file.status = orvdis_load(path.c_str(), &file.image);
    Handle brief;
    brief.status = orvdis_load_with(path.c_str(), ORVDIS_LOAD_BRIEF, &brief.image);
    for (const Handle* handle : {&memory, &file, &brief}) {
        // Even a rejected load must give a handle, as the message and kind are read from it.
        ASSERT_NE(handle->image, nullptr);
        EXPECT_EQ(handle->status, c.status);
        EXPECT_STREQ(orvdis_message(handle->image), c.message);
        EXPECT_EQ(orvdis_fault_kind(handle->image), c.kind);
        EXPECT_EQ(orvdis_truncated_at(handle->image), c.truncated_at);
        // The error number is for system errors such as a path that won't open. A file that was
        // read and found bad leaves it 0 and its text empty.
        EXPECT_EQ(orvdis_error_number(handle->image), 0);
        EXPECT_STREQ(orvdis_error_text(handle->image), "");
        EXPECT_EQ(orvdis_count(handle->image), c.count);
        // The arrays are there exactly when the load succeeded, not when there is something in
        // them: EmptyImage has a count of 0 and still expects a pointer that is not null.
        EXPECT_EQ(orvdis_opcode_array(handle->image) == nullptr, c.status != 0);
    }
    // A handle without an image refuses to list (EINVAL), so listings are compared for the good
    // cases alone.
    if (c.status == 0) {
        EXPECT_EQ(emitted(memory.image, false), emitted(file.image, false));
        EXPECT_EQ(emitted(memory.image, true), emitted(file.image, true));
        EXPECT_EQ(emitted(brief.image, false), emitted(file.image, false));
    }
}

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores; gtest rejects others.
INSTANTIATE_TEST_SUITE_P(Api, Loads, testing::ValuesIn(load_cases()),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ApiLoad, UnopenablePathIsWhatPerrorWrites) {
    TempDir dir;
    const std::string missing = (dir.path() / "missing.ovb").string();
    // Opening an empty path fails with ENOENT as a missing file does, so one expected error serves
    // both.
    for (const std::string& path : {missing, std::string()}) {
        Handle handle;
        handle.status = orvdis_load(path.c_str(), &handle.image);
        ASSERT_NE(handle.image, nullptr);
        EXPECT_EQ(handle.status, ORVDIS_FAULT);
        EXPECT_EQ(orvdis_error_number(handle.image), ENOENT);
        EXPECT_EQ(orvdis_fault_kind(handle.image), ORVDIS_UNOPENABLE);
        // perror ends its line with a newline and the library's message does not, so one is added
        // before comparing.
        EXPECT_EQ(orvdis_message(handle.image) + std::string("\n"), perror_text(path, ENOENT));
        EXPECT_EQ(orvdis_error_text(handle.image) + std::string("\n"), perror_text("", ENOENT));
        EXPECT_EQ(orvdis_truncated_at(handle.image), 0u);
        EXPECT_EQ(orvdis_count(handle.image), 0u);
    }
    Handle directory;
    // On Linux a directory can be opened for reading but gives no bytes. It is therefore judged
    // like an empty file, a rejected image, and not like a path that cannot be opened.
    directory.status = orvdis_load(dir.path().c_str(), &directory.image);
    EXPECT_EQ(directory.status, ORVDIS_REJECTED);
    EXPECT_STREQ(orvdis_message(directory.image), "invalid ORV1 bytecode");
}

// The handle, and then the text of an unopenable path, cannot be had: the
// load gives the one shared handle that holds "oom", which freeing leaves
// as it is, however often.
void expect_out_of_memory(int status, orvdis_image* image) {
    EXPECT_EQ(status, ORVDIS_FAULT);
    // ASSERT_NE returns from this function only, not from the test that called it, which is also
    // why the function has to return void.
    ASSERT_NE(image, nullptr);
    EXPECT_STREQ(orvdis_message(image), "oom");
    EXPECT_EQ(orvdis_fault_kind(image), ORVDIS_OUT_OF_MEMORY);
    EXPECT_EQ(orvdis_error_number(image), 0);
    EXPECT_STREQ(orvdis_error_text(image), "");
    EXPECT_EQ(orvdis_count(image), 0u);
    EXPECT_EQ(orvdis_opcode_array(image), nullptr);
    // The oom handle holds no image, so a listing of it ends before the sink is called; the null
    // context is not reached.
    EXPECT_EQ(orvdis_emit_native(image, append_block, nullptr), EINVAL);
    orvdis_free(image);
    orvdis_free(image);
}

TEST(ApiLoad, NoMemoryForTheHandleOrItsTextGivesTheOomHandle) {
    std::vector<orvdis_image*> handles;
    for (const int allocation : {0, 1}) {
        SCOPED_TRACE(allocation);
        orvdis_image* image = nullptr;
        // The number of nothrow allocations to let through before one fails: 0 fails the handle's
        // own, 1 lets that succeed and fails the message's. It goes back to -1 right after the
        // call, so that the failure stays confined to the call under test.
        nothrow_news_before_failure = allocation;
        const int status = orvdis_load("/nonexistent/missing.ovb", &image);
        nothrow_news_before_failure = -1;
        expect_out_of_memory(status, image);
        // Kept although expect_out_of_memory has freed it twice. The shared handle outlives that,
        // and the pointers are compared below to show that each failure gives the very same one.
        handles.push_back(image);
    }
    orvdis_image* image = nullptr;
    nothrow_news_before_failure = 0;
    const std::string bytes = image_of("image 1\nnative 12 0 0 0 0 0 0");
    const int status = orvdis_load_bytes(bytes.data(), bytes.size(), &image);
    nothrow_news_before_failure = -1;
    expect_out_of_memory(status, image);
    EXPECT_EQ(image, handles[0]);
    EXPECT_EQ(image, handles[1]);
    // Loads after it are their own.
    Handle later;
    load_bytes(bytes, later);
    EXPECT_EQ(later.status, ORVDIS_OK);
    // Running out of memory once must not leave later loads with the shared handle: this one has a
    // handle and a count of its own.
    EXPECT_NE(later.image, image);
    EXPECT_EQ(orvdis_count(later.image), 1u);
}

// Memory for the arrays, for the label flags and for a listing's block,
// each refused by a limit on the address space just above what is held.
TEST(ApiLoad, RunningOutOfMemoryIsAFaultAndNoListingStarts) {
    if (sanitized || under_emulator()) {
        GTEST_SKIP() << "a sanitizer's or an emulator's own mappings make the limit meaningless";
    }
    const std::string big = random_image(200'000, 3);
    Handle held;
    // Loaded while memory is still plentiful, so that the calls made under the limit have a real
    // image to list, write out, copy and index.
    load_bytes(big, held);
    ASSERT_EQ(held.status, 0);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    // The first number in statm is the size of the whole address space in pages, the same quantity
    // that RLIMIT_AS limits.
    statm >> pages;
    const auto page_size = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    // Leaves 64 KiB above what is mapped now. The arrays of 200,000 instructions, at 42 bytes
    // each, come to 8,400,000 bytes, so another load cannot fit. The hard limit is kept as it was,
    // because an ordinary process could not raise it again afterwards.
    const rlimit tight{pages * page_size + 64 * 1024, before.rlim_max};
    // From here until the old limit is back, results are only stored. The checks wait, since gtest
    // itself may need memory to report one.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    Handle loaded;
    load_bytes(big, loaded);
    std::string taken;
    const int error = orvdis_emit_native(held.image, append_block, &taken);
    std::string image_taken;
    const int image_error = orvdis_emit_image(held.image, append_block, &image_taken);
    Handle made;
    made.status =
        orvdis_from_fields(orvdis_count(held.image), orvdis_opcode_array(held.image),
                           orvdis_exponent_array(held.image), orvdis_operand_array(held.image), &made.image);
    Sources sources;
    sources.status = orvdis_index_sources(held.image, &sources.index);
    // Put back before anything is checked, and needed by every test that runs after this one in
    // the same process.
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_EQ(loaded.status, ORVDIS_FAULT);
    EXPECT_STREQ(orvdis_message(loaded.image), "oom");
    EXPECT_EQ(error, ENOMEM);
    // Memory for the block is asked for before the first one is offered, so a listing that fails
    // for lack of it hands out nothing, not a partial text.
    EXPECT_EQ(taken, "");
    EXPECT_EQ(image_error, ENOMEM);
    EXPECT_EQ(image_taken, "");
    EXPECT_EQ(made.status, ORVDIS_FAULT);
    EXPECT_EQ(orvdis_fault_kind(made.image), ORVDIS_OUT_OF_MEMORY);
    EXPECT_STREQ(orvdis_message(made.image), "oom");
    EXPECT_EQ(sources.status, ORVDIS_FAULT);
    // The index has no shared oom handle to give, so the status alone carries the fault.
    EXPECT_EQ(sources.index, nullptr);
}

// Both listings, to a sink and to a stream, against the program's own
// output for the same file. Images are made when their test runs, not
// when the tests are listed.
struct ListedImage {
    const char* name;
    const char* example;  // a file in examples/, or none: generated
    // Read, like `seed`, only when `example` is null; the rows for shipped examples leave both 0.
    std::size_t count;
    std::uint64_t seed;
};

void PrintTo(const ListedImage& c, std::ostream* os) {
    *os << c.name;
}

// Reads from the source tree by an absolute path, so the tests can run from any directory. A file
// that cannot be read fails the test here and gives whatever was read.
std::string example(const char* name) {
    std::string bytes;
    EXPECT_TRUE(read_file(std::string(ORVDIS_SOURCE_DIR) + "/examples/" + name, bytes));
    return bytes;
}

std::string bytes_of(const ListedImage& c) {
    return c.example != nullptr ? example(c.example) : random_image(c.count, c.seed);
}

// An instruction's fields take 42 bytes: one for the code, one for the exponent and five operands
// of 8. For 99,800 instructions that is 4,191,600 bytes, 2,704 short of two 2 MiB pages, so
// rounding up to 4 KiB pages lands exactly on the end of the second.
const ListedImage listed_images[] = {
    {"Countdown", "countdown.ovb", 0, 0},
    {"Demo", "demo.ovb", 0, 0},
    {"Empty", nullptr, 0, 0},
    {"Generated1000", nullptr, 1000, 1},
    {"Generated70000", nullptr, 70'000, 2},
    // Arrays of 42 bytes an instruction that fill two huge pages exactly,
    // with no tail of small pages.
    {"Generated99800", nullptr, 99'800, 4},
    {"GeneratedAtCap", nullptr, 1'000'000, 5},
};

class Listings : public testing::TestWithParam<ListedImage> {};

TEST_P(Listings, AreTheProgramsBytes) {
    TempDir dir;
    // The temporary stream closes here, so the file is complete for both the library and the
    // program.
    std::ofstream(dir.path() / "prog.ovb", std::ios::binary) << bytes_of(GetParam());
    Handle handle;
    handle.status = orvdis_load((dir.path() / "prog.ovb").c_str(), &handle.image);
    ASSERT_EQ(handle.status, 0) << orvdis_message(handle.image);
    for (const bool native : {false, true}) {
        SCOPED_TRACE(native ? "native" : "disassembly");
        std::vector<std::string> args = {"prog.ovb", "--out", "list.txt"};
        if (native) {
            args.emplace_back("--native");
        }
        // The program runs inside the temporary directory, which is why the input and the output
        // can be given as bare file names.
        const RunResult run = run_program(orvdis_binary(), args, RunOptions{dir.path()});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string expected;
        ASSERT_TRUE(read_file((dir.path() / "list.txt").string(), expected));
        // The heading shows the path it is given. The program was given the relative "prog.ovb",
        // so that name is passed here and not the full path the handle was loaded from.
        EXPECT_EQ(first_difference(emitted(handle.image, native, "prog.ovb"), expected), "");
        EXPECT_EQ(first_difference(written(handle.image, native, "prog.ovb"), expected), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Api, Listings, testing::ValuesIn(listed_images),
                         [](const auto& test) { return std::string(test.param.name); });

// A sink that refuses its n-th block.
struct Refusal {
    // Counted from 1. With 0 no block is refused, because `calls` is already 1 when the first
    // comparison is made; the tests use that to count the blocks.
    int refuse_at;
    // Includes the refused block, so after a refusal that truly ended the listing it equals
    // `refuse_at`.
    int calls = 0;
    std::string taken;
};

// Refuses one block only and would take any that came after it. A listing that carried on would
// therefore raise `calls` past `refuse_at` and leave a gap in `taken`, and both are checked.
int refuse_one(void* context, const char* bytes, std::size_t size) {
    Refusal& refusal = *static_cast<Refusal*>(context);
    if (++refusal.calls == refusal.refuse_at) {
        return EPIPE;
    }
    refusal.taken.append(bytes, size);
    return 0;
}

TEST(ApiSink, RefusalAtEachBlockEndsTheListingWithItsPrefix) {
    Handle handle;
    load_bytes(random_image(40'000, 4), handle);
    ASSERT_EQ(handle.status, 0);
    for (const bool native : {false, true}) {
        const std::string whole = emitted(handle.image, native);
        // A first pass that refuses nothing counts the blocks; the loop then repeats the listing
        // once for each of them, refusing block 1, then block 2, up to the last.
        Refusal counting{.refuse_at = 0, .calls = 0, .taken = {}};
        ASSERT_EQ(native ? orvdis_emit_native(handle.image, refuse_one, &counting)
                         : orvdis_emit_disassembly(handle.image, "t.ovb", refuse_one, &counting),
                  0);
        // At least four blocks, so that refusals in the middle are tried as well as at the first
        // and the last.
        ASSERT_GT(counting.calls, 3);
        for (int at = 1; at <= counting.calls; ++at) {
            SCOPED_TRACE(std::string(native ? "native" : "disassembly") + ", block " + std::to_string(at));
            Refusal refusal{.refuse_at = at, .calls = 0, .taken = {}};
            const int error = native ? orvdis_emit_native(handle.image, refuse_one, &refusal)
                                     : orvdis_emit_disassembly(handle.image, "t.ovb", refuse_one, &refusal);
            // The sink's own return value comes back from the listing call unchanged.
            EXPECT_EQ(error, EPIPE);
            EXPECT_EQ(refusal.calls, at) << "blocks offered after the refused one";
            // Strictly shorter even when the last block is the refused one, since that block's
            // bytes are not in `taken`.
            EXPECT_LT(refusal.taken.size(), whole.size());
            EXPECT_EQ(whole.compare(0, refusal.taken.size(), refusal.taken), 0) << "not a prefix";
        }
    }
}

// A stream that refuses without an error number gives EIO.
TEST(ApiSink, StreamRefusingWithoutAReasonGivesEio) {
    Handle handle;
    load_bytes(image_of("image 1\nnative 12 0 0 0 0 0 0"), handle);
    Refuser refuser{};
    // Unbuffered, so that the refusal happens inside the library's write and not later, in fclose.
    // The default Refuser gives no error number, which leaves the library to supply EIO.
    std::FILE* out = open_refuser(refuser, _IONBF);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(orvdis_write_native(handle.image, out), EIO);
    std::fclose(out);
}

// The disassembly's instruction lines, label lines left out.
std::vector<std::string> instruction_lines(const std::string& listing) {
    std::vector<std::string> lines;
    // Starts after the heading, the listing's first line.
    std::size_t at = listing.find('\n') + 1;
    while (at < listing.size()) {
        // Relies on every line, the last included, ending in a newline: `end` is then a real
        // position and `at` moves past it each time round.
        const std::size_t end = listing.find('\n', at);
        // Label lines are told from instruction lines by the 'L' in their first column.
        if (listing[at] != 'L') {
            lines.push_back(listing.substr(at, end - at));
        }
        at = end + 1;
    }
    return lines;
}

TEST(ApiFormat, EveryLineIntoBuffersOfEverySize) {
    std::string description = "image 8\n";
    // Chosen for variety: a rect with five operands at INT64_MIN, a push with the largest
    // exponent, an unnamed code, a halt, and codes that use one, two or three operands. The jump
    // to 7 also puts a label line in the listing, which instruction_lines has to drop for the
    // lines to match the indexes 0 to 7.
    description +=
        "native 9 0 -9223372036854775808 -9223372036854775808 -9223372036854775808 "
        "-9223372036854775808 -9223372036854775808\n"
        "native 1 255 -1 0 0 0 0\nnative 19 0 7 0 0 0 0\nnative 29 0 5 6 0 0 0\n"
        "native 200 0 0 0 0 0 0\nnative 24 0 3 0 0 0 0\nnative 12 0 0 0 0 0 0\nnative 8 0 1 2 3 0 0\n";
    Handle handle;
    load_bytes(image_of(description), handle);
    ASSERT_EQ(handle.status, 0);
    const std::vector<std::string> lines = instruction_lines(emitted(handle.image, false));
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t j = 0; j < lines.size(); ++j) {
        const std::string& line = lines[j];
        SCOPED_TRACE(line);
        std::size_t needed = 0;
        // A null buffer is allowed when its size is 0. That is the way to ask for a line's length:
        // the status is ORVDIS_SHORT and `needed` is filled in.
        EXPECT_EQ(orvdis_format_line(handle.image, j, nullptr, 0, &needed), ORVDIS_SHORT);
        EXPECT_EQ(needed, line.size());
        for (std::size_t size = 1; size <= line.size() + 2; ++size) {
            // One byte more than the call is told about. It must still hold '#' afterwards, or the
            // call wrote past the size it was given.
            std::vector<char> buffer(size + 1, '#');
            needed = 0;
            const int status = orvdis_format_line(handle.image, j, buffer.data(), size, &needed);
            EXPECT_EQ(needed, line.size());
            EXPECT_EQ(buffer[size], '#') << "written past the buffer of " << size;
            // The terminating zero needs a byte too, so a line of 20 characters fits from size 21
            // on. At size 20 the buffer gets the first 19 and a zero, while `needed` still says
            // 20.
            if (size > line.size()) {
                EXPECT_EQ(status, ORVDIS_OK);
                EXPECT_EQ(std::string(buffer.data()), line);
            } else {
                EXPECT_EQ(status, ORVDIS_SHORT);
                EXPECT_EQ(std::string(buffer.data()), line.substr(0, size - 1));
            }
        }
    }
    char buffer[8] = "kept";
    // Index 8 is one past the last instruction. The range is checked before the buffer is touched,
    // so its text survives, and `needed` may be null.
    EXPECT_EQ(orvdis_format_line(handle.image, 8, buffer, sizeof buffer, nullptr), ORVDIS_RANGE);
    EXPECT_STREQ(buffer, "kept");
    // Halt's line is longer than seven characters, so it is cut to what the eight bytes hold and
    // is still terminated.
    EXPECT_EQ(orvdis_format_line(handle.image, 6, buffer, sizeof buffer, nullptr), ORVDIS_SHORT);
    EXPECT_EQ(std::string(buffer), lines[6].substr(0, sizeof buffer - 1));
}

TEST(ApiFields, ReadTheRecordsAndTheLabels) {
    Handle handle;
    // Instruction 0 is a jz to 2 and gives that instruction its label. Instruction 2 is a call to
    // 9, outside the three instructions, and labels nothing.
    load_bytes(image_of("image 3\nnative 20 7 2 -1 0 0 5\nnative 200 1 0 0 0 0 0\nnative 22 0 9 0 0 0 0"),
               handle);
    ASSERT_EQ(handle.status, 0);
    ASSERT_EQ(orvdis_count(handle.image), 3u);
    std::uint8_t opcode = 0;
    std::uint8_t exponent = 0;
    std::int64_t operands[ORVDIS_OPERAND_SLOTS] = {};
    int label = -1;
    EXPECT_EQ(orvdis_opcode(handle.image, 1, &opcode), ORVDIS_OK);
    EXPECT_EQ(opcode, 200);
    EXPECT_EQ(orvdis_exponent(handle.image, 0, &exponent), ORVDIS_OK);
    EXPECT_EQ(exponent, 7);
    EXPECT_EQ(orvdis_operands(handle.image, 0, operands), ORVDIS_OK);
    EXPECT_EQ(std::vector<std::int64_t>(operands, operands + 5), (std::vector<std::int64_t>{2, -1, 0, 0, 5}));
    for (const auto& [j, expected] : {std::pair<std::uint64_t, int>{0, 0}, {1, 0}, {2, 1}}) {
        EXPECT_EQ(orvdis_has_label(handle.image, j, &label), ORVDIS_OK);
        EXPECT_EQ(label, expected) << j;
    }
    EXPECT_EQ(orvdis_opcode_array(handle.image)[2], 22);
    EXPECT_EQ(orvdis_exponent_array(handle.image)[0], 7);
    // Operands lie five to an instruction, so slot k of instruction j is at 5 * j + k: index 4 is
    // the last operand of instruction 0, and index 10 the first of instruction 2.
    EXPECT_EQ(orvdis_operand_array(handle.image)[4], 5);
    EXPECT_EQ(orvdis_operand_array(handle.image)[10], 9);
    // At the count: ORVDIS_RANGE, the outputs left alone.
    opcode = 1;
    exponent = 1;
    label = 7;
    EXPECT_EQ(orvdis_opcode(handle.image, 3, &opcode), ORVDIS_RANGE);
    EXPECT_EQ(orvdis_exponent(handle.image, 3, &exponent), ORVDIS_RANGE);
    // An index this large would wrap if multiplied by five, so it has to be refused before any
    // offset is worked out from it.
    EXPECT_EQ(orvdis_operands(handle.image, UINT64_MAX, operands), ORVDIS_RANGE);
    EXPECT_EQ(orvdis_has_label(handle.image, 3, &label), ORVDIS_RANGE);
    EXPECT_EQ(opcode, 1);
    EXPECT_EQ(exponent, 1);
    EXPECT_EQ(label, 7);
    // Still the value read from instruction 0 earlier in this test.
    EXPECT_EQ(operands[0], 2);
}

// The label words say what orvdis_has_label says, bit j % 64 of word j / 64,
// with every bit past the count clear, at word edges and past them.
TEST(ApiFields, LabelWordsAreTheFlags) {
    for (const std::size_t count : {0u, 1u, 63u, 64u, 65u, 4097u, 20000u}) {
        SCOPED_TRACE(count);
        Handle handle;
        load_bytes(random_image(count, count + 11), handle);
        ASSERT_EQ(handle.status, 0);
        // More words than any of these counts needs (20,000 takes 313), so a call that left
        // `words` alone would be noticed.
        std::size_t words = 12345;
        const std::uint64_t* const flags = orvdis_label_words(handle.image, &words);
        // Not null even for a count of 0, where there are no words to read: null means a handle
        // without an image.
        ASSERT_NE(flags, nullptr);
        // Rounds up to whole words: 0 gives 0, 1 to 64 give 1, and 65 gives 2.
        ASSERT_EQ(words, (count + 63) / 64);
        EXPECT_EQ(orvdis_label_words(handle.image, nullptr), flags);
        std::size_t set = 0;
        // Runs to the end of the last word and not just to the count, so that the unused bits are
        // looked at too. With 65 instructions that is bits 65 to 127.
        for (std::size_t j = 0; j < words * 64; ++j) {
            const bool bit = (flags[j / 64] >> (j % 64) & 1) != 0;
            int label = -1;
            if (j >= count) {
                ASSERT_FALSE(bit) << "a flag past the count, at " << j;
                // orvdis_has_label would answer ORVDIS_RANGE for these, so there is nothing to
                // compare the bit with.
                continue;
            }
            ASSERT_EQ(orvdis_has_label(handle.image, j, &label), ORVDIS_OK);
            ASSERT_EQ(bit, label == 1) << "instruction " << j;
            if (label == 1) {
                ++set;
            }
        }
        // Small images may well have no target that falls inside them, so labels are only demanded
        // of the larger ones.
        if (count > 64) {
            EXPECT_GT(set, 0u) << "no label in a random image: the case tests nothing";
        }
    }
}

TEST(ApiTables, StatusTexts) {
    // The last two rows are numbers that are no status. They still get a text, so a caller can
    // print any result without checking for null.
    const std::pair<int, const char*> texts[] = {
        {ORVDIS_OK, "ok"},
        {ORVDIS_FAULT, "fault"},
        {ORVDIS_REJECTED, "rejected"},
        {ORVDIS_RANGE, "index out of range"},
        {ORVDIS_SHORT, "buffer too short"},
        {ORVDIS_INVALID, "invalid argument"},
        {ORVDIS_NO_TARGET, "no target"},
        {-1, "unknown status"},
        {7, "unknown status"},
    };
    for (const auto& [status, text] : texts) {
        EXPECT_STREQ(orvdis_status_text(status), text) << status;
    }
}

// The stream calls report by their result and leave errno as they found
// it, whether they write, are refused, or are given nothing to write to.
TEST(ApiStreams, LeaveErrnoAlone) {
    Handle handle;
    // Enough instructions for a listing longer than a usual stdio buffer, so that writes to the
    // full device are tried during the call.
    load_bytes(random_image(3000, 5), handle);
    ASSERT_EQ(handle.status, 0);
    // Opens like any file but fails each write with ENOSPC. Where the device is missing its row is
    // simply left out.
    std::FILE* full = std::fopen("/dev/full", "w");
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* memory = open_memstream(&data, &size);
    ASSERT_NE(memory, nullptr);
    struct Row {
        const char* name;
        std::FILE* out;
        int error;
    };
    std::vector<Row> rows = {{"memory", memory, 0}, {"no stream", nullptr, EINVAL}};
    if (full != nullptr) {
        rows.push_back({"full device", full, ENOSPC});
    }
    for (const Row& row : rows) {
        for (const bool native : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (native ? ", native" : ", disassembly"));
            // An error that no row expects, so finding it afterwards shows that errno was kept.
            // Zero would not do as well, being the value a careless reset leaves.
            errno = ERANGE;
            const int error = native ? orvdis_write_native(handle.image, row.out)
                                     : orvdis_write_disassembly(handle.image, "t.ovb", row.out);
            // Checked before anything else is called, because the strerror in the next line's
            // message may itself change errno.
            EXPECT_EQ(errno, ERANGE);
            EXPECT_EQ(error, row.error) << std::strerror(error);
        }
    }
    std::fclose(memory);
    std::free(data);
    if (full != nullptr) {
        std::fclose(full);
    }
}

// A line-buffered stream may take a block into its buffer and fail only
// when it flushes it at the block's last newline, which fwrite does not
// report: the call still gives the stream's error, and leaves errno as it
// was. The heading's path fills the first block, which the stream writes
// through; the second, short, is the one whose flush is refused. And a
// stream that refuses at once.
TEST(ApiStreams, SeeAFlushThatFailedAfterTheBlockWasTaken) {
    Handle handle;
    load_bytes(random_image(20, 8), handle);
    ASSERT_EQ(handle.status, 0);
    const std::string long_path(128 * 1024 + 5, 'p');
    for (const int refused : {1, 2}) {
        for (const bool native : {false, true}) {
            SCOPED_TRACE(std::string(native ? "native" : "disassembly") + ", write " +
                         std::to_string(refused));
            Refuser refuser{.refused = refused, .error = ENOSPC};
            std::FILE* out = open_refuser(refuser, _IOLBF);
            ASSERT_NE(out, nullptr);
            // Set after the stream is opened, as opening it may change errno.
            errno = ERANGE;
            const int error = native ? orvdis_write_native(handle.image, out)
                                     : orvdis_write_disassembly(handle.image, long_path.c_str(), out);
            // Comes before fclose, which can set errno when it flushes what the stream still
            // holds.
            EXPECT_EQ(errno, ERANGE);
            std::fclose(out);
            EXPECT_EQ(error, ENOSPC) << std::strerror(error);
        }
    }
}

TEST(ApiNulls, AreInvalid) {
    Handle handle;
    load_bytes(image_of("image 1\nnative 12 0 0 0 0 0 0"), handle);
    // A handle whose load was rejected: it exists and holds a fault, but no image. Below it is
    // compared with null, which most calls treat alike.
    Handle fault;
    load_bytes("", fault);
    const orvdis_image* const none = nullptr;
    std::uint8_t byte = 0;
    std::int64_t operands[ORVDIS_OPERAND_SLOTS] = {};
    int label = 0;
    char buffer[16] = {};
    // Starts as a live handle, so that null afterwards can only come from the call clearing it. It
    // is a borrowed copy of the pointer; `handle` still owns the image.
    orvdis_image* unset = handle.image;
    EXPECT_EQ(orvdis_load(nullptr, &unset), ORVDIS_INVALID);
    EXPECT_EQ(unset, nullptr);
    EXPECT_EQ(orvdis_load("x", nullptr), ORVDIS_INVALID);
    // An unknown flag is refused even next to a known one, as the last value shows, and before the
    // path is looked at.
    for (const unsigned flags : {2u, ~0u, ORVDIS_LOAD_BRIEF | 4u}) {
        unset = handle.image;
        EXPECT_EQ(orvdis_load_with("x", flags, &unset), ORVDIS_INVALID) << flags;
        EXPECT_EQ(unset, nullptr);
    }
    unset = handle.image;
    EXPECT_EQ(orvdis_load_with(nullptr, ORVDIS_LOAD_BRIEF, &unset), ORVDIS_INVALID);
    EXPECT_EQ(unset, nullptr);
    EXPECT_EQ(orvdis_load_with("x", 0, nullptr), ORVDIS_INVALID);
    EXPECT_EQ(orvdis_load_bytes("ORV1", 4, nullptr), ORVDIS_INVALID);
    orvdis_image* image = handle.image;
    EXPECT_EQ(orvdis_load_bytes(nullptr, 1, &image), ORVDIS_INVALID);
    EXPECT_EQ(image, nullptr);
    image = nullptr;
    // No bytes at a null pointer is an empty image, rejected like any other with a bad header, and
    // not an invalid argument. It gives a handle, which has to be freed.
    EXPECT_EQ(orvdis_load_bytes(nullptr, 0, &image), ORVDIS_REJECTED);
    orvdis_free(image);
    // Goes round twice with one null each time: first a null image with good outputs, then a real
    // image with null outputs.
    for (const orvdis_image* target : {none, static_cast<const orvdis_image*>(handle.image)}) {
        const bool real = target != nullptr;
        EXPECT_EQ(orvdis_opcode(target, 0, real ? nullptr : &byte), ORVDIS_INVALID);
        EXPECT_EQ(orvdis_exponent(target, 0, real ? nullptr : &byte), ORVDIS_INVALID);
        EXPECT_EQ(orvdis_operands(target, 0, real ? nullptr : operands), ORVDIS_INVALID);
        EXPECT_EQ(orvdis_has_label(target, 0, real ? nullptr : &label), ORVDIS_INVALID);
        // On the second round the buffer is null but its size is not 0, which is invalid. With
        // size 0 the same null would ask for the length.
        EXPECT_EQ(orvdis_format_line(target, 0, real ? nullptr : buffer, sizeof buffer, nullptr),
                  ORVDIS_INVALID);
    }
    for (const orvdis_image* target : {none, static_cast<const orvdis_image*>(fault.image)}) {
        EXPECT_EQ(orvdis_count(target), 0u);
        EXPECT_EQ(orvdis_opcode_array(target), nullptr);
        EXPECT_EQ(orvdis_exponent_array(target), nullptr);
        EXPECT_EQ(orvdis_operand_array(target), nullptr);
        EXPECT_EQ(orvdis_emit_native(target, append_block, nullptr), EINVAL);
        EXPECT_EQ(orvdis_emit_disassembly(target, "t", append_block, nullptr), EINVAL);
        // The call is refused before it writes, so nothing reaches the test's own output.
        EXPECT_EQ(orvdis_write_native(target, stdout), EINVAL);
        EXPECT_EQ(orvdis_write_disassembly(target, "t", stdout), EINVAL);
        // The one place in this loop where the two differ: null is a bad argument, while a
        // rejected load is a handle with 0 instructions, so index 0 is out of range.
        EXPECT_EQ(orvdis_opcode(target, 0, &byte), target == nullptr ? ORVDIS_INVALID : ORVDIS_RANGE);
    }
    // NULL reads as a handle with no image and no fault.
    EXPECT_STREQ(orvdis_message(none), "");
    EXPECT_EQ(orvdis_fault_kind(none), ORVDIS_NO_FAULT);
    EXPECT_EQ(orvdis_truncated_at(none), 0u);
    EXPECT_EQ(orvdis_error_number(none), 0);
    EXPECT_STREQ(orvdis_error_text(none), "");
    // Set to 9 before each call to show that the size is written as 0 even when the result is
    // null.
    std::size_t words = 9;
    EXPECT_EQ(orvdis_label_words(none, &words), nullptr);
    EXPECT_EQ(words, 0u);
    words = 9;
    EXPECT_EQ(orvdis_label_words(fault.image, &words), nullptr);
    EXPECT_EQ(words, 0u);
    EXPECT_EQ(orvdis_emit_native(handle.image, nullptr, nullptr), EINVAL);
    EXPECT_EQ(orvdis_emit_disassembly(handle.image, nullptr, append_block, nullptr), EINVAL);
    EXPECT_EQ(orvdis_emit_disassembly(handle.image, "t", nullptr, nullptr), EINVAL);
    EXPECT_EQ(orvdis_write_native(handle.image, nullptr), EINVAL);
    EXPECT_EQ(orvdis_write_disassembly(handle.image, "t", nullptr), EINVAL);
    EXPECT_EQ(orvdis_write_disassembly(handle.image, nullptr, stdout), EINVAL);
    orvdis_free(nullptr);
}

TEST(ApiTables, MnemonicsAndVersion) {
    // The position is the code: 1 is push, 12 halt, 29 judecca. Code 0 has no name, hence the null
    // in front.
    const char* const known[] = {nullptr, "push",  "add",   "mul",    "neg",  "dup",    "print", "emit",
                                 "pixel", "rect",  "clear", "caina",  "halt", "sub",    "drop",  "swap",
                                 "eq",    "lt",    "gt",    "jump",   "jz",   "jnz",    "call",  "ret",
                                 "load",  "store", "mload", "mstore", "read", "judecca"};
    // Goes past 255 on purpose: the code is an unsigned int, and one cut to a byte would make 257
    // a "push" instead of nothing.
    for (unsigned code = 0; code < 300; ++code) {
        const char* const expected = code < std::size(known) ? known[code] : nullptr;
        if (expected == nullptr) {
            EXPECT_EQ(orvdis_mnemonic(code), nullptr) << code;
        } else {
            EXPECT_STREQ(orvdis_mnemonic(code), expected) << code;
        }
    }
    EXPECT_EQ(orvdis_version_number(), ORVDIS_VERSION_NUMBER);
    EXPECT_STREQ(orvdis_version_string(), ORVDIS_VERSION_STRING);
    EXPECT_EQ(std::to_string(ORVDIS_VERSION_MAJOR) + "." + std::to_string(ORVDIS_VERSION_MINOR) + "." +
                  std::to_string(ORVDIS_VERSION_PATCH),
              ORVDIS_VERSION_STRING);
}

// An image loaded to be held briefly may hold room for one listing's
// block: listings of it at every size, one inside another's sink and
// one after that, are all the bytes a plain load's listings are.
struct NestedListing {
    const orvdis_image* image;
    std::string outer;
    std::string inner;
};

int list_again_at_first_block(void* context, const char* bytes, std::size_t size) {
    auto& nested = *static_cast<NestedListing*>(context);
    // `outer` is empty for the first block only, so the second listing runs once, from start to
    // end, while the outer one is still waiting in its sink. It must finish before the first block
    // is appended.
    if (nested.outer.empty()) {
        EXPECT_EQ(orvdis_emit_disassembly(nested.image, "t.ovb", append_block, &nested.inner), 0);
    }
    nested.outer.append(bytes, size);
    return 0;
}

TEST(ApiBrief, ListsAsAPlainLoadAtEverySize) {
    // Arrays below and past the size that takes a huge page when held
    // briefly, some filling one all but the room for a listing.
    for (const std::size_t count :
         std::initializer_list<std::size_t>{0, 1, 1'000, 1'600, 10'000, 46'000, 49'000, 60'000}) {
        // At 42 bytes an instruction, 49,000 need 2,058,000 bytes, which leaves 39,152 of a 2 MiB
        // page. 46,000 leave 165,152, and 60,000 go past the page.
        SCOPED_TRACE(count);
        TempDir dir;
        const std::string path = (dir.path() / "image.ovb").string();
        std::ofstream(path, std::ios::binary) << random_image(count, count);
        Handle plain;
        plain.status = orvdis_load(path.c_str(), &plain.image);
        Handle brief;
        brief.status = orvdis_load_with(path.c_str(), ORVDIS_LOAD_BRIEF, &brief.image);
        ASSERT_EQ(plain.status, 0);
        ASSERT_EQ(brief.status, 0);
        const std::string disassembly = emitted(plain.image, false);
        const std::string native = emitted(plain.image, true);
        EXPECT_EQ(first_difference(emitted(brief.image, false), disassembly), "");
        EXPECT_EQ(first_difference(emitted(brief.image, true), native), "");
        NestedListing nested{brief.image, "", ""};
        // The outer listing is native and the inner one a disassembly, so any mixing of their
        // blocks would show in either text.
        EXPECT_EQ(orvdis_emit_native(brief.image, list_again_at_first_block, &nested), 0);
        EXPECT_EQ(first_difference(nested.outer, native), "");
        EXPECT_EQ(first_difference(nested.inner, disassembly), "");
        // Lists once more on its own, to show that the nested calls left the image's room usable.
        EXPECT_EQ(first_difference(emitted(brief.image, false), disassembly), "")
            << "after the nested listings";
    }
}

// Two threads each load their own image and list it, both ways, while
// both also list one shared image, loaded to be held briefly so that
// they vie for its room for a block: every listing is exactly the one a
// single thread makes.
TEST(ApiThreads, TwoThreadsGetExactlyTheirBytes) {
    const std::string bytes[2] = {random_image(60'000, 11), random_image(45'000, 12)};
    TempDir dir;
    const std::string shared_path = (dir.path() / "shared.ovb").string();
    std::ofstream(shared_path, std::ios::binary) << random_image(30'000, 13);
    Handle shared;
    shared.status = orvdis_load_with(shared_path.c_str(), ORVDIS_LOAD_BRIEF, &shared.image);
    ASSERT_EQ(shared.status, 0);
    std::string expected[2][2];
    // The expected texts are made here, before any thread starts, from images loaded separately
    // from the ones the threads will load.
    for (int t = 0; t < 2; ++t) {
        Handle handle;
        load_bytes(bytes[t], handle);
        for (int native = 0; native < 2; ++native) {
            expected[t][native] = emitted(handle.image, native != 0);
        }
    }
    const std::string shared_expected = emitted(shared.image, false);
    // Indexed by thread, listing and round. Each thread writes only the strings under its own `t`,
    // so no lock is needed.
    std::string got[2][2][3];
    std::string shared_got[2][3];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        // `t` is captured by value because the loop changes it while the thread runs. The rest is
        // captured by reference and stays alive until the joins below.
        threads[t] = std::thread([&, t] {
            Handle handle;
            load_bytes(bytes[t], handle);
            for (int round = 0; round < 3; ++round) {
                for (int native = 0; native < 2; ++native) {
                    // Runs once for each value of `native`, so twice a round into the same string;
                    // the check at the end expects the shared listing twice over. The result is
                    // not checked here: a call that failed would leave text missing and be caught
                    // there.
                    orvdis_emit_disassembly(shared.image, "t.ovb", append_block, &shared_got[t][round]);
                    if (native != 0) {
                        orvdis_emit_native(handle.image, append_block, &got[t][native][round]);
                    } else {
                        orvdis_emit_disassembly(handle.image, "t.ovb", append_block, &got[t][native][round]);
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // Both threads must be finished before their strings are read, and before the images and
        // strings they refer to go out of scope.
        thread.join();
    }
    for (int t = 0; t < 2; ++t) {
        for (int round = 0; round < 3; ++round) {
            for (int native = 0; native < 2; ++native) {
                EXPECT_EQ(first_difference(got[t][native][round], expected[t][native]), "")
                    << "thread " << t << " round " << round << (native != 0 ? " native" : " disassembly");
            }
            EXPECT_EQ(first_difference(shared_got[t][round], shared_expected + shared_expected), "")
                << "shared image, thread " << t << " round " << round;
        }
    }
}

// Instructions given as (opcode, operand 0), the other fields 0.
using Named = std::vector<std::pair<std::uint8_t, std::int64_t>>;

// Operand 0 is where jump, jz, jnz and call (19 to 22) keep their target, so {19, 2} is a jump to
// instruction 2, while {1, 2} pushes and names nothing.
std::string image_naming(const Named& named) {
    return generated_image(named.size(), [&](std::uint64_t j) {
        return ImageRecord{.opcode = named[static_cast<std::size_t>(j)].first,
                           .operands = {named[static_cast<std::size_t>(j)].second, 0, 0, 0, 0}};
    });
}

TEST(ApiTables, NamesTargetIsTheFourJumpsAndCalls) {
    const std::vector<std::string> naming = {"jump", "jz", "jnz", "call"};
    int named = 0;
    for (unsigned code = 0; code < 256; ++code) {
        const char* const mnemonic = orvdis_mnemonic(code);
        // Worked out from the names and not the numbers, so it does not repeat a range of codes
        // that the library might use.
        const bool expected =
            mnemonic != nullptr && std::find(naming.begin(), naming.end(), mnemonic) != naming.end();
        EXPECT_EQ(orvdis_names_target(code), expected ? 1 : 0) << code;
        named += orvdis_names_target(code);
    }
    // Catches a misspelt name in the list above, which would otherwise match nothing and go
    // unnoticed if the library missed it too.
    EXPECT_EQ(named, 4);
    // 275 is 256 + 19, so it would pass for a jump if the code were cut to a byte.
    for (const unsigned code : {256u, 275u, 1000u, UINT_MAX}) {
        EXPECT_EQ(orvdis_names_target(code), 0) << code;
    }
}

struct TargetCase {
    std::uint64_t j;
    int status;
    std::int64_t target;  // when ORVDIS_OK; else *target is left alone
};

TEST(ApiFields, TargetsInAndOutOfTheImage) {
    Handle handle;
    // Targets before, inside, just inside the end and far outside the eight instructions. A push
    // and an unnamed code carry operands that are no targets, and 6 is named twice.
    load_bytes(image_naming(
                   {{19, 2}, {20, -1}, {21, 6}, {22, INT64_MIN}, {1, 3}, {200, 0}, {22, INT64_MAX}, {19, 6}}),
               handle);
    ASSERT_EQ(handle.status, ORVDIS_OK);
    const TargetCase cases[] = {
        {0, ORVDIS_OK, 2},         {1, ORVDIS_OK, -1},
        {2, ORVDIS_OK, 6},         {3, ORVDIS_OK, INT64_MIN},
        {4, ORVDIS_NO_TARGET, 0},  {5, ORVDIS_NO_TARGET, 0},
        {6, ORVDIS_OK, INT64_MAX}, {7, ORVDIS_OK, 6},
        {8, ORVDIS_RANGE, 0},      {UINT64_MAX, ORVDIS_RANGE, 0},
    };
    for (const TargetCase& c : cases) {
        SCOPED_TRACE(c.j);
        // A value that no case has as its target, so an output that was left alone can be told
        // from one that was written.
        std::int64_t target = 77;
        // The target is reported as it stands in the operand, even when it is negative or past the
        // end; whether it lies inside the image is for the caller to check.
        EXPECT_EQ(orvdis_target(handle.image, c.j, &target), c.status);
        EXPECT_EQ(target, c.status == ORVDIS_OK ? c.target : 77);
    }
    // Only targets inside the image have labels.
    const std::uint64_t* const words = orvdis_label_words(handle.image, nullptr);
    // Bit 2 comes from instruction 0, bit 6 from instructions 2 and 7 together. The push of 3 sets
    // no bit.
    EXPECT_EQ(words[0], (std::uint64_t{1} << 2) | (std::uint64_t{1} << 6));
    Handle fault;
    load_bytes("", fault);
    std::int64_t target = 77;
    EXPECT_EQ(orvdis_target(fault.image, 0, &target), ORVDIS_RANGE);
    EXPECT_EQ(orvdis_target(nullptr, 0, &target), ORVDIS_INVALID);
    EXPECT_EQ(orvdis_target(handle.image, 0, nullptr), ORVDIS_INVALID);
    EXPECT_EQ(target, 77);
}

// Who names whom, against the sources each case lists for each target.
struct SourcesCase {
    const char* name;
    Named named;
    // In ascending order, which the comparison requires; the length of the outer vector is also
    // the instruction count.
    std::vector<std::vector<std::uint32_t>> sources;  // for each instruction
};

void PrintTo(const SourcesCase& c, std::ostream* os) {
    *os << c.name;
}

// In SeveralSources, instructions 0, 1 and 4 name 3, and instructions 3 and 5 name 0, so two of
// the six lists are filled and four are empty. In OutOfRange only the last jump, to 2, lands among
// the five instructions.
const SourcesCase sources_cases[] = {
    {"Empty", {}, {}},
    {"NoTargets", {{12, 0}, {1, 0}, {24, 1}}, {{}, {}, {}}},
    {"SelfJumps", {{19, 0}, {20, 1}, {12, 0}}, {{0}, {1}, {}}},
    {"SeveralSources",
     {{22, 3}, {19, 3}, {12, 0}, {21, 0}, {20, 3}, {19, 0}},
     {{3, 5}, {}, {}, {0, 1, 4}, {}, {}}},
    {"OutOfRange", {{19, -1}, {20, 5}, {21, INT64_MIN}, {22, INT64_MAX}, {19, 2}}, {{}, {}, {4}, {}, {}}},
    {"CodesWithoutTargets", {{1, 1}, {9, 1}, {200, 1}, {19, 1}}, {{}, {3}, {}, {}}},
};

class SourcesIndex : public testing::TestWithParam<SourcesCase> {};

TEST_P(SourcesIndex, ListsWhoNamesEachInstruction) {
    const SourcesCase& c = GetParam();
    Handle handle;
    load_bytes(image_naming(c.named), handle);
    ASSERT_EQ(handle.status, ORVDIS_OK);
    Sources sources;
    sources.status = orvdis_index_sources(handle.image, &sources.index);
    ASSERT_EQ(sources.status, ORVDIS_OK);
    ASSERT_NE(sources.index, nullptr);
    const std::size_t count = c.sources.size();
    std::size_t offsets_size = 0;
    std::size_t list_size = 0;
    // All sources stand in one list, grouped by target: those of t run from offsets[t] up to, not
    // including, offsets[t + 1]. That takes one offset more than there are instructions.
    // SeveralSources has the offsets 0 2 2 2 5 5 5 and the list 3 5 0 1 4.
    const std::uint32_t* const offsets = orvdis_source_offsets(sources.index, &offsets_size);
    const std::uint32_t* const list = orvdis_source_list(sources.index, &list_size);
    ASSERT_NE(offsets, nullptr);
    // Not null even when the list is empty, as in the Empty and NoTargets cases.
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(offsets_size, count + 1);
    EXPECT_EQ(offsets[0], 0u);
    EXPECT_EQ(offsets[count], list_size);
    std::size_t listed = 0;
    for (std::size_t t = 0; t < count; ++t) {
        SCOPED_TRACE(t);
        const std::uint32_t* first = nullptr;
        // Not the size of any list here, so a call that failed to write it would be noticed, for
        // empty lists too.
        std::size_t size = 99;
        ASSERT_EQ(orvdis_sources_of(sources.index, t, &first, &size), ORVDIS_OK);
        // When there are no sources, nothing is asked of `first`.
        const std::vector<std::uint32_t> got =
            size == 0 ? std::vector<std::uint32_t>() : std::vector<std::uint32_t>(first, first + size);
        EXPECT_EQ(got, c.sources[t]);
        EXPECT_EQ(std::vector<std::uint32_t>(list + offsets[t], list + offsets[t + 1]), c.sources[t]);
        int label = -1;
        ASSERT_EQ(orvdis_has_label(handle.image, t, &label), ORVDIS_OK);
        // Ties the two structures together: an instruction has a label exactly when some
        // instruction names it.
        EXPECT_EQ(label == 1, !c.sources[t].empty()) << "a label without sources, or sources without one";
        listed += c.sources[t].size();
    }
    EXPECT_EQ(list_size, listed);
    const std::uint32_t* first = nullptr;
    std::size_t size = 99;
    // The offsets have an entry at `count`, but it marks the end and is no target, so asking for
    // its sources is out of range and the outputs stay as they were.
    EXPECT_EQ(orvdis_sources_of(sources.index, count, &first, &size), ORVDIS_RANGE);
    EXPECT_EQ(size, 99u);
    // The index outlives its image.
    orvdis_free(handle.image);
    // The image has just been freed by hand, so the pointer is cleared to keep Handle's destructor
    // from freeing it again.
    handle.image = nullptr;
    if (count != 0) {
        EXPECT_EQ(orvdis_sources_of(sources.index, count - 1, &first, &size), ORVDIS_OK);
        EXPECT_EQ(size, c.sources[count - 1].size());
    }
}

INSTANTIATE_TEST_SUITE_P(Api, SourcesIndex, testing::ValuesIn(sources_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every source of a large random image is found under its target, once.
TEST(ApiSources, AgreeWithTheTargetsOfARandomImage) {
    Handle handle;
    load_bytes(random_image(70'000, 21), handle);
    ASSERT_EQ(handle.status, ORVDIS_OK);
    Sources sources;
    ASSERT_EQ(orvdis_index_sources(handle.image, &sources.index), ORVDIS_OK);
    const std::uint64_t count = orvdis_count(handle.image);
    std::vector<std::vector<std::uint32_t>> expected(static_cast<std::size_t>(count));
    for (std::uint64_t j = 0; j < count; ++j) {
        std::int64_t target = 0;
        // A target may be readable and still lie outside the image, and those have no list. The
        // sign is tested before the cast, as a negative value would turn into a huge unsigned one.
        if (orvdis_target(handle.image, j, &target) == ORVDIS_OK && target >= 0 &&
            static_cast<std::uint64_t>(target) < count) {
            // `j` only goes up, so each list comes out in ascending order, the order the index is
            // expected to give.
            expected[static_cast<std::size_t>(target)].push_back(static_cast<std::uint32_t>(j));
        }
    }
    std::size_t listed = 0;
    for (std::uint64_t t = 0; t < count; ++t) {
        const std::uint32_t* first = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(orvdis_sources_of(sources.index, t, &first, &size), ORVDIS_OK);
        ASSERT_EQ(std::vector<std::uint32_t>(first, first + size), expected[static_cast<std::size_t>(t)])
            << "sources of " << t;
        listed += size;
    }
    std::size_t list_size = 0;
    orvdis_source_list(sources.index, &list_size);
    // Together with the per-target comparisons, this shows that the list holds no entries beyond
    // those found under a target.
    EXPECT_EQ(list_size, listed);
    EXPECT_GT(listed, 1000u) << "too few targets in the random image: the case tests little";
}

TEST(ApiSources, RefuseWhatIsNoImage) {
    Handle fault;
    load_bytes("", fault);
    Handle handle;
    load_bytes(image_of("image 1\nnative 19 0 0 0 0 0 0"), handle);
    // Just a pointer that is not null, to show that the call stores null over it. It is not used
    // as an index.
    orvdis_sources* sources = reinterpret_cast<orvdis_sources*>(&fault);
    EXPECT_EQ(orvdis_index_sources(fault.image, &sources), ORVDIS_INVALID);
    EXPECT_EQ(sources, nullptr);
    sources = reinterpret_cast<orvdis_sources*>(&fault);
    EXPECT_EQ(orvdis_index_sources(nullptr, &sources), ORVDIS_INVALID);
    EXPECT_EQ(sources, nullptr);
    EXPECT_EQ(orvdis_index_sources(handle.image, nullptr), ORVDIS_INVALID);
    Sources index;
    ASSERT_EQ(orvdis_index_sources(handle.image, &index.index), ORVDIS_OK);
    const std::uint32_t* first = nullptr;
    std::size_t size = 0;
    EXPECT_EQ(orvdis_sources_of(nullptr, 0, &first, &size), ORVDIS_INVALID);
    EXPECT_EQ(orvdis_sources_of(index.index, 0, nullptr, &size), ORVDIS_INVALID);
    EXPECT_EQ(orvdis_sources_of(index.index, 0, &first, nullptr), ORVDIS_INVALID);
    size = 5;
    EXPECT_EQ(orvdis_source_offsets(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 5;
    EXPECT_EQ(orvdis_source_list(nullptr, &size), nullptr);
    EXPECT_EQ(size, 0u);
    // The size may be left out by a caller who does not need it.
    EXPECT_NE(orvdis_source_offsets(index.index, nullptr), nullptr);
    EXPECT_NE(orvdis_source_list(index.index, nullptr), nullptr);
    orvdis_free_sources(nullptr);
    // No memory for the index's handle.
    nothrow_news_before_failure = 0;
    sources = reinterpret_cast<orvdis_sources*>(&fault);
    const int status = orvdis_index_sources(handle.image, &sources);
    nothrow_news_before_failure = -1;
    EXPECT_EQ(status, ORVDIS_FAULT);
    EXPECT_EQ(sources, nullptr);
}

// The bytes of an image file as written back out: the header and whole
// records only, every reserved byte 0 (the header's after the version, a
// record's after the exponent, each up to the next 8-byte field).
std::string with_reserved_cleared(std::string bytes, std::size_t count) {
    using orvdis::header_size;
    using orvdis::record_size;
    // Drops anything after the last record, since trailing bytes are not written back.
    bytes.resize(header_size + record_size * count);
    // The magic takes bytes 0 to 3 and the version byte 4; the count starts at 8.
    std::fill(bytes.begin() + 5, bytes.begin() + 8, '\0');
    for (std::size_t j = 0; j < count; ++j) {
        const auto record = static_cast<std::ptrdiff_t>(header_size + record_size * j);
        // The code and the exponent are the record's first two bytes and the operands start at its
        // eighth. Record 1 begins at 16 + 48 = 64, so bytes 66 to 71 are cleared.
        std::fill(bytes.begin() + record + 2, bytes.begin() + record + 8, '\0');
    }
    return bytes;
}

std::string emitted_image(const orvdis_image* image) {
    std::string bytes;
    const int error = orvdis_emit_image(image, append_block, &bytes);
    EXPECT_EQ(error, 0) << std::strerror(error);
    return bytes;
}

std::string written_image(const orvdis_image* image) {
    char* data = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&data, &size);
    EXPECT_NE(out, nullptr);
    const int error = orvdis_write_image(image, out);
    EXPECT_EQ(error, 0) << std::strerror(error);
    // As with the listings, `data` and `size` are only good once the stream is closed.
    std::fclose(out);
    std::string bytes(data, size);
    std::free(data);
    return bytes;
}

// Two handles hold the same image: count, arrays, flags and listings.
void expect_same_image(const orvdis_image* got, const orvdis_image* expected) {
    const std::uint64_t count = orvdis_count(expected);
    // Has to end the comparison if it fails: the sizes of the memcmp calls below come from this
    // one count and hold for both handles only when the counts agree.
    ASSERT_EQ(orvdis_count(got), count);
    const auto n = static_cast<std::size_t>(count);
    EXPECT_EQ(std::memcmp(orvdis_opcode_array(got), orvdis_opcode_array(expected), n), 0) << "opcodes";
    EXPECT_EQ(std::memcmp(orvdis_exponent_array(got), orvdis_exponent_array(expected), n), 0) << "exponents";
    EXPECT_EQ(
        std::memcmp(orvdis_operand_array(got), orvdis_operand_array(expected), n * 5 * sizeof(std::int64_t)),
        0)
        << "operands";
    std::size_t words = 0;
    const std::uint64_t* const flags = orvdis_label_words(got, &words);
    ASSERT_NE(flags, nullptr);
    // Whole words are compared, the last one too. That is sound because the bits past the count
    // are clear in both.
    EXPECT_EQ(std::memcmp(flags, orvdis_label_words(expected, nullptr), words * sizeof(std::uint64_t)), 0)
        << "label flags";
    EXPECT_EQ(first_difference(emitted(got, false), emitted(expected, false)), "");
    EXPECT_EQ(first_difference(emitted(got, true), emitted(expected, true)), "");
}

struct ImageCase {
    const char* name;
    std::size_t count;
    std::uint64_t seed;
    std::string trailing;  // bytes after the last record
};

void PrintTo(const ImageCase& c, std::ostream* os) {
    *os << c.name;
}

// The junk case must lose its four trailing bytes on the way out. At 48 bytes a record, 9,000
// records make 432,016 bytes with the header, which the sink receives in several blocks.
const ImageCase image_cases[] = {
    {"Empty", 0, 0, ""},
    {"One", 1, 1, ""},
    {"JunkAfterTheRecords", 3, 2, "junk"},
    {"AcrossBlocks", 9'000, 3, ""},
    {"Large", 70'000, 4, ""},
};

class ImagesWrittenOut : public testing::TestWithParam<ImageCase> {};

// Random records with junk in every reserved byte, the header's too: the
// image comes back out with them 0, and loads as the same image.
TEST_P(ImagesWrittenOut, LoadAsTheSameImage) {
    const ImageCase& c = GetParam();
    std::string bytes = random_image(c.count, c.seed) + c.trailing;
    // These two bytes lie in the header's reserved part. The header is there even with a count of
    // 0, so the indexes are valid for the Empty case too.
    bytes[5] = '\x7f';
    bytes[7] = '\x01';
    Handle first;
    load_bytes(bytes, first);
    ASSERT_EQ(first.status, ORVDIS_OK) << orvdis_message(first.image);
    const std::string out = emitted_image(first.image);
    EXPECT_EQ(first_difference(out, with_reserved_cleared(bytes, c.count)), "");
    EXPECT_EQ(first_difference(written_image(first.image), out), "");
    Handle second;
    load_bytes(out, second);
    ASSERT_EQ(second.status, ORVDIS_OK) << orvdis_message(second.image);
    expect_same_image(second.image, first.image);
    // Writing out the reloaded image changes nothing more: the reserved bytes were already 0.
    EXPECT_EQ(first_difference(emitted_image(second.image), out), "") << "not a fixed point";
}

INSTANTIATE_TEST_SUITE_P(Api, ImagesWrittenOut, testing::ValuesIn(image_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// The shipped examples, written out, are their own bytes once their
// reserved bytes are 0.
TEST(ApiImages, ExamplesComeBackOut) {
    for (const char* name : {"countdown.ovb", "demo.ovb"}) {
        SCOPED_TRACE(name);
        const std::string bytes = example(name);
        Handle handle;
        load_bytes(bytes, handle);
        ASSERT_EQ(handle.status, ORVDIS_OK);
        const auto count = static_cast<std::size_t>(orvdis_count(handle.image));
        EXPECT_EQ(first_difference(emitted_image(handle.image), with_reserved_cleared(bytes, count)), "");
    }
}

TEST(ApiImages, RefusalAtEachBlockEndsTheImageWithItsPrefix) {
    Handle handle;
    load_bytes(random_image(9'000, 6), handle);
    ASSERT_EQ(handle.status, ORVDIS_OK);
    const std::string whole = emitted_image(handle.image);
    Refusal counting{.refuse_at = 0, .calls = 0, .taken = {}};
    ASSERT_EQ(orvdis_emit_image(handle.image, refuse_one, &counting), 0);
    // Three blocks at least, so that one refusal falls between the first and the last.
    ASSERT_GT(counting.calls, 2);
    for (int at = 1; at <= counting.calls; ++at) {
        SCOPED_TRACE(at);
        Refusal refusal{.refuse_at = at, .calls = 0, .taken = {}};
        EXPECT_EQ(orvdis_emit_image(handle.image, refuse_one, &refusal), EPIPE);
        EXPECT_EQ(refusal.calls, at) << "blocks offered after the refused one";
        EXPECT_LT(refusal.taken.size(), whole.size());
        EXPECT_EQ(whole.compare(0, refusal.taken.size(), refusal.taken), 0) << "not a prefix";
    }
    Refuser refuser{};
    std::FILE* out = open_refuser(refuser, _IONBF);
    ASSERT_NE(out, nullptr);
    errno = ERANGE;
    // The refusing stream sets no error number, so the call answers EIO, and the errno set above
    // must not be disturbed by it.
    EXPECT_EQ(orvdis_write_image(handle.image, out), EIO);
    EXPECT_EQ(errno, ERANGE);
    std::fclose(out);
    Handle fault;
    load_bytes("", fault);
    EXPECT_EQ(orvdis_emit_image(fault.image, append_block, nullptr), EINVAL);
    EXPECT_EQ(orvdis_emit_image(nullptr, append_block, nullptr), EINVAL);
    EXPECT_EQ(orvdis_emit_image(handle.image, nullptr, nullptr), EINVAL);
    EXPECT_EQ(orvdis_write_image(handle.image, nullptr), EINVAL);
    EXPECT_EQ(orvdis_write_image(fault.image, stdout), EINVAL);
}

// An image made from its fields is the image a load of the same records
// gives, flags and listings included.
TEST(ApiFromFields, IsTheLoadOfTheSameRecords) {
    for (const std::size_t count : {0u, 1u, 64u, 65u, 9'000u, 70'000u}) {
        SCOPED_TRACE(count);
        Handle loaded;
        load_bytes(random_image(count, count + 31), loaded);
        ASSERT_EQ(loaded.status, ORVDIS_OK);
        // From copies, so that nothing is read from the loaded image's own
        // arrays but their values.
        const std::vector<std::uint8_t> opcodes(orvdis_opcode_array(loaded.image),
                                                orvdis_opcode_array(loaded.image) + count);
        const std::vector<std::uint8_t> exponents(orvdis_exponent_array(loaded.image),
                                                  orvdis_exponent_array(loaded.image) + count);
        const std::vector<std::int64_t> operands(orvdis_operand_array(loaded.image),
                                                 orvdis_operand_array(loaded.image) + 5 * count);
        Handle made;
        made.status =
            orvdis_from_fields(count, opcodes.data(), exponents.data(), operands.data(), &made.image);
        ASSERT_EQ(made.status, ORVDIS_OK);
        EXPECT_STREQ(orvdis_message(made.image), "");
        EXPECT_EQ(orvdis_fault_kind(made.image), ORVDIS_NO_FAULT);
        // The new image owns its arrays: the caller's may be changed or freed afterwards. For a
        // count of 0 this also shows that the array pointer is not null.
        EXPECT_NE(orvdis_opcode_array(made.image), opcodes.data()) << "the fields were not copied";
        expect_same_image(made.image, loaded.image);
    }
}

TEST(ApiFromFields, CountsArraysAndNulls) {
    const std::uint8_t byte = 12;
    const std::int64_t operands[5] = {};
    Handle empty;
    // With no instructions there is nothing to read, so null arrays are accepted; the loop below
    // shows each of them refused once the count is 1.
    empty.status = orvdis_from_fields(0, nullptr, nullptr, nullptr, &empty.image);
    EXPECT_EQ(empty.status, ORVDIS_OK);
    EXPECT_EQ(orvdis_count(empty.image), 0u);
    EXPECT_NE(orvdis_label_words(empty.image, nullptr), nullptr);
    Handle large;
    // The arrays hold a single instruction, far fewer than the count claims, so the count has to
    // be refused before anything is read from them.
    large.status = orvdis_from_fields(ORVDIS_MAX_COUNT + 1, &byte, &byte, operands, &large.image);
    EXPECT_EQ(large.status, ORVDIS_REJECTED);
    ASSERT_NE(large.image, nullptr);
    EXPECT_STREQ(orvdis_message(large.image), "count too large");
    EXPECT_EQ(orvdis_fault_kind(large.image), ORVDIS_COUNT_TOO_LARGE);
    EXPECT_EQ(orvdis_count(large.image), 0u);
    EXPECT_EQ(orvdis_opcode_array(large.image), nullptr);
    Handle huge;
    // A count whose size in bytes would wrap around 64 bits and could look small if it were
    // multiplied before being checked.
    huge.status = orvdis_from_fields(UINT64_MAX, &byte, &byte, operands, &huge.image);
    EXPECT_EQ(huge.status, ORVDIS_REJECTED);
    EXPECT_EQ(orvdis_fault_kind(huge.image), ORVDIS_COUNT_TOO_LARGE);
    EXPECT_EQ(orvdis_from_fields(1, &byte, &byte, operands, nullptr), ORVDIS_INVALID);
    struct Row {
        const std::uint8_t* opcodes;
        const std::uint8_t* exponents;
        const std::int64_t* operands;
    };
    for (const Row& row :
         {Row{nullptr, &byte, operands}, Row{&byte, nullptr, operands}, Row{&byte, &byte, nullptr}}) {
        // Starts as a borrowed live handle, so that null afterwards shows the call cleared it;
        // `empty` still owns that image.
        orvdis_image* image = empty.image;
        EXPECT_EQ(orvdis_from_fields(1, row.opcodes, row.exponents, row.operands, &image), ORVDIS_INVALID);
        EXPECT_EQ(image, nullptr);
    }
    // No memory for the handle: the shared one that holds "oom".
    orvdis_image* image = nullptr;
    nothrow_news_before_failure = 0;
    const int status = orvdis_from_fields(1, &byte, &byte, operands, &image);
    nothrow_news_before_failure = -1;
    expect_out_of_memory(status, image);
}

// Under limits on the address space a page apart, from below what the
// arrays need to above what they and the label flags need: every step
// either makes the image or holds "oom", and both come.
TEST(ApiFromFields, ShortOfMemoryAtEachStepIsOom) {
    if (sanitized || under_emulator()) {
        GTEST_SKIP() << "a sanitizer's or an emulator's own mappings make the limit meaningless";
    }
    // Arrays on small pages (under 2 MB), the flags two pages more.
    const std::size_t count = 40'000;
    // Every instruction is a jump to 1, so a finished image must have a label there. That makes it
    // visible if the flags were left out for lack of memory.
    const std::vector<std::uint8_t> opcodes(count, 19);
    const std::vector<std::uint8_t> exponents(count, 0);
    const std::vector<std::int64_t> operands(count * 5, 1);
    const auto page_size = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    // Rounded up to whole pages: 40,000 instructions at 42 bytes are 1,680,000 bytes, which with 4
    // KiB pages become 411 pages or 1,683,456 bytes.
    const unsigned long long arrays = (count * 42 + page_size - 1) / page_size * page_size;
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    int made = 0;
    int oom = 0;
    // The limit leaves room for the arrays less four pages at first and for twenty pages more than
    // the arrays at the end, one page further each time.
    for (unsigned long long extra = 0; extra <= 24 * page_size; extra += page_size) {
        SCOPED_TRACE(extra);
        orvdis_image* image = nullptr;
        unsigned long long pages = 0;
        // Read afresh at each step, because the process may have grown or shrunk since the last
        // one and the limit counts from its present size.
        std::ifstream("/proc/self/statm") >> pages;
        const rlimit tight{pages * page_size + arrays - 4 * page_size + extra, before.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
        const int status =
            orvdis_from_fields(count, opcodes.data(), exponents.data(), operands.data(), &image);
        // Lifted before the result is looked at, so that the checks and the next step have memory
        // to work with.
        ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
        if (status == ORVDIS_OK) {
            ++made;
            int label = 0;
            EXPECT_EQ(orvdis_has_label(image, 1, &label), ORVDIS_OK);
            EXPECT_EQ(label, 1);
        } else {
            ++oom;
            EXPECT_EQ(status, ORVDIS_FAULT);
            EXPECT_STREQ(orvdis_message(image), "oom");
        }
        // Right for both outcomes: a made image is released, and the shared oom handle is left as
        // it is.
        orvdis_free(image);
    }
    // Both outcomes must have come up, or the range of limits missed the edge it is meant to
    // cross.
    EXPECT_GT(made, 0);
    EXPECT_GT(oom, 0);
}

// The longest line is a rect's, at the last index the cap allows, with
// every operand INT64_MIN: ORVDIS_LINE_MAX long. No code at that index
// makes a longer one.
TEST(ApiFormat, TheLongestLineIsLineMax) {
    const std::size_t count = ORVDIS_MAX_COUNT;
    // Everything before the last 256 instructions is a plain halt, there only to push those to the
    // highest indexes.
    std::vector<std::uint8_t> opcodes(count, 12);
    std::vector<std::uint8_t> exponents(count, 255);
    std::vector<std::int64_t> operands(count * 5, INT64_MIN);
    for (std::size_t code = 0; code < 256; ++code) {
        // Puts each of the 256 codes once in the last 256 places, starting at 10 and wrapping
        // round: place 0 gets 10, place 245 gets 255, place 246 gets 0, and place 255 gets 9.
        opcodes[count - 256 + code] = static_cast<std::uint8_t>((code + 10) % 256);  // rect last
    }
    ASSERT_EQ(opcodes[count - 1], 9);
    Handle handle;
    handle.status =
        orvdis_from_fields(count, opcodes.data(), exponents.data(), operands.data(), &handle.image);
    ASSERT_EQ(handle.status, ORVDIS_OK);
    std::size_t longest = 0;
    // These indexes run from 999,744 to 999,999, all six digits long, so no code has an advantage
    // from the width of its index.
    for (std::size_t j = count - 256; j < count; ++j) {
        // ORVDIS_LINE_MAX does not count the terminating zero. The status is asserted to be
        // ORVDIS_OK, so a line longer than the maximum would fail here.
        char line[ORVDIS_LINE_MAX + 1];
        std::size_t needed = 0;
        ASSERT_EQ(orvdis_format_line(handle.image, j, line, sizeof line, &needed), ORVDIS_OK) << j;
        longest = std::max(longest, needed);
    }
    std::size_t needed = 0;
    EXPECT_EQ(orvdis_format_line(handle.image, count - 1, nullptr, 0, &needed), ORVDIS_SHORT);
    EXPECT_EQ(needed, std::size_t{ORVDIS_LINE_MAX});
    // The longest of the 256 is no longer than the rect's, whose length was asked for on its own
    // just above.
    EXPECT_EQ(longest, std::size_t{ORVDIS_LINE_MAX});
}

}  // namespace
