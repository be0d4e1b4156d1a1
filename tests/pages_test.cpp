// How memory is taken where the host gives huge pages and where it does
// not (refused to the process, or the advice refused): each way must list
// the same bytes, and where the system calls can be watched (strace), the
// arrays must be taken the way it calls for.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "image_builder.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"
#include "test_support.hpp"

namespace {

// 60,000 instructions: arrays of some 2.5 MB, one whole huge page and a
// tail; 10,000: some 420 KB. The tool holds its image briefly, so both
// come in whole huge pages where the host gives them.
constexpr std::size_t large_count = 60'000;
constexpr std::size_t middle_count = 10'000;

void write_image(const std::filesystem::path& path, std::size_t count) {
    std::string bytes;
    std::string error;
    ASSERT_TRUE(build_image("image " + std::to_string(count), bytes, error)) << error;
    std::string record(image_record_bytes, '\0');
    for (std::size_t j = 0; j < count; ++j) {
        record[0] = static_cast<char>(j % 32);
        const std::uint64_t target = j * 7 % count;
        for (std::size_t i = 0; i < 8; ++i) {
            record[8 + i] = static_cast<char>(target >> (8 * i) & 0xff);
        }
        bytes += record;
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Whether this process, and so a program it starts, gets huge pages where
// it advises them, by the host's own word: not refused to it, and not set
// to "never" (the word in brackets is the one in force).
bool host_gives_huge_pages() {
    std::string setting;
    return prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) != 1 &&
           (!read_file("/sys/kernel/mm/transparent_hugepage/enabled", setting) ||
            setting.find("[never]") == std::string::npos);
}

enum class Expect {
    as_host,   // in huge pages where the host gives them, mapped present where not
    present,   // none given: the arrays mapped again, with their pages present
    fallback,  // the advice refused, and the arrays mapped again, present
    unseen,    // not traced: only the listing is checked
};

struct PagesCase {
    const char* name;
    std::size_t count;
    bool huge_pages_off;              // prctl(PR_SET_THP_DISABLE) before the run
    std::vector<std::string> inject;  // strace arguments; none: run without strace
    Expect expect;
};

void PrintTo(const PagesCase& c, std::ostream* os) {
    *os << c.name;
}

// 32-bit x86 maps with mmap2.
const std::string traced_calls = "trace=/^(mmap2?|munmap|madvise)$";

// The mappings of the arrays, at least 256 KB, as strace shows them.
struct Seen {
    bool advised = false;    // madvise(..., MADV_HUGEPAGE) that succeeded
    bool only_whole = true;  // every such advice of whole huge pages
    bool refused = false;    // madvise(..., MADV_HUGEPAGE) that failed
    bool populated = false;  // mmap(..., MAP_POPULATE) of 256 KB or more
};

Seen read_trace(const std::string& trace) {
    Seen seen;
    std::size_t at = 0;
    while (at < trace.size()) {
        std::size_t end = trace.find('\n', at);
        end = end == std::string::npos ? trace.size() : end;
        const std::string_view line(trace.data() + at, end - at);
        at = end + 1;
        if (line.find("MADV_HUGEPAGE") != std::string_view::npos) {
            (line.find(") = 0") != std::string_view::npos ? seen.advised : seen.refused) = true;
            // madvise(0x..., LENGTH, MADV_HUGEPAGE)
            const std::size_t length_at = line.find(", ") + 2;
            if (std::stoull(std::string(line.substr(length_at, 20))) % (std::size_t{2} << 20) != 0) {
                seen.only_whole = false;
            }
        }
        const std::size_t call = line.find("(NULL, ");
        const bool maps = call != std::string_view::npos &&
                          (line.substr(0, call).ends_with("mmap") || line.substr(0, call).ends_with("mmap2"));
        if (maps && line.find("MAP_POPULATE") != std::string_view::npos &&
            std::stoull(std::string(line.substr(call + 7, 20))) >= 256 * 1024) {
            seen.populated = true;
        }
    }
    return seen;
}

class HostPages : public testing::TestWithParam<PagesCase> {};

TEST_P(HostPages, ListTheSameBytesTakingMemoryAsTold) {
    const PagesCase& c = GetParam();
    if (under_emulator()) {
        GTEST_SKIP() << "the emulator maps the program's memory, and takes no prctl(PR_SET_THP_DISABLE)";
    }
    const bool traced = !c.inject.empty();
    if (traced && std::string(ORVDIS_STRACE).empty()) {
        GTEST_SKIP() << "strace not found: the calls cannot be made to fail";
    }
    if (traced && sanitized) {
        GTEST_SKIP() << "the run must not be traced already: the leak checker is";
    }
    TempDir work;
    write_image(work.path() / "p.ovb", c.count);
    for (const char* mode : {"", "--native"}) {
        SCOPED_TRACE(std::string("listing ") + mode);
        std::vector<std::string> args = {"p.ovb"};
        if (*mode != '\0') {
            args.emplace_back(mode);
        }
        const RunResult usual = run_program(orvdis_binary(), args, {work.path(), "", 0});
        ASSERT_EQ(usual.status, 0) << usual.err;

        RunOptions options{work.path(), "", 0};
        options.huge_pages_off = c.huge_pages_off;
        std::string program = orvdis_binary();
        if (traced) {
            std::vector<std::string> traced_args = {"-f", "-o", (work.path() / "trace.txt").string()};
            traced_args.insert(traced_args.end(), c.inject.begin(), c.inject.end());
            traced_args.push_back(orvdis_binary());
            traced_args.insert(traced_args.end(), args.begin(), args.end());
            args = traced_args;
            program = ORVDIS_STRACE;
        }
        const RunResult run = run_program(program, args, options);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(first_difference(run.out, usual.out), "");
        if (!traced || c.expect == Expect::unseen) {
            continue;
        }
        std::string trace;
        ASSERT_TRUE(read_file((work.path() / "trace.txt").string(), trace));
        const Seen seen = read_trace(trace);
        // Where the host gives none, every row ends with the arrays mapped present.
        const Expect expect = host_gives_huge_pages() ? c.expect : Expect::present;
        switch (expect) {
            case Expect::as_host:
                EXPECT_TRUE(seen.advised) << "huge pages were not advised:\n" << trace;
                EXPECT_TRUE(seen.only_whole) << "huge pages advised for a part-filled one:\n" << trace;
                EXPECT_FALSE(seen.populated) << "the arrays were mapped present though huge pages were given";
                break;
            case Expect::present:
                EXPECT_TRUE(seen.populated) << "the arrays were not mapped present:\n" << trace;
                break;
            case Expect::fallback:
                EXPECT_TRUE(seen.refused) << "huge pages were not advised:\n" << trace;
                EXPECT_TRUE(seen.populated) << "the arrays were not mapped again, present:\n" << trace;
                break;
            case Expect::unseen:
                break;
        }
    }
}

const PagesCase pages_cases[] = {
    {"AsTheHostGives", large_count, false, {"-e", traced_calls}, Expect::as_host},
    {"MiddleSizeAsTheHostGives", middle_count, false, {"-e", traced_calls}, Expect::as_host},
    {"RefusedToTheProcess", large_count, true, {"-e", traced_calls}, Expect::present},
    {"MiddleSizeRefusedToTheProcess", middle_count, true, {"-e", traced_calls}, Expect::present},
    {"RefusedToTheProcessUntraced", large_count, true, {}, Expect::unseen},
    // A kernel built without transparent huge pages refuses the advice.
    {"AdviceRefused",
     large_count,
     false,
     {"-e", traced_calls, "-e", "inject=madvise:error=EINVAL"},
     Expect::fallback},
    // The faults cannot be counted: taken as huge pages given.
    {"FaultCountUnknown",
     large_count,
     false,
     {"-e", traced_calls + ",getrusage", "-e", "inject=getrusage:error=EFAULT"},
     Expect::as_host},
};

INSTANTIATE_TEST_SUITE_P(Run, HostPages, testing::ValuesIn(pages_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
