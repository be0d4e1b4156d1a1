#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "listing_capture.hpp"
#include "memory_stream.hpp"
#include "opcodes.hpp"
#include "stream_io.hpp"
#include "text_out.hpp"

using namespace orvdis;

namespace {

// An image of `count` instructions, all halt unless set afterwards; it may
// pass the loader's cap.
Image make_image(std::size_t count) {
    Image image;
    const std::size_t n = count == 0 ? 1 : count;
    image.count = count;
    if (!take_pages(image.memory, n * (sizeof(Operands) + 2))) {
        std::abort();
    }
    image.operands = reinterpret_cast<Operands*>(image.memory.data());
    image.opcode = image.memory.data() + n * sizeof(Operands);
    image.exponent = image.opcode + n;
    for (std::size_t j = 0; j < count; ++j) {
        image.opcode[j] = 12;
    }
    return image;
}

void set(Image& image, std::size_t j, std::uint8_t code, Operands operands, std::uint8_t exponent = 0) {
    image.opcode[j] = code;
    image.exponent[j] = exponent;
    image.operands[j] = operands;
}

struct LineCase {
    unsigned code;
    const char* line;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << "code " << c.code;
}

// Each code at index 7, exponent 9, operands -1 2 -3 4 -5: every field a
// format shows is visible, and every field it hides would show if written.
class InstructionLine : public testing::TestWithParam<LineCase> {};

TEST_P(InstructionLine, MatchesFormat) {
    const LineCase& c = GetParam();
    Image image = make_image(8);
    set(image, 7, static_cast<std::uint8_t>(c.code), {-1, 2, -3, 4, -5}, 9);
    const std::string listing = disassembly_of(image);
    const std::string last = listing.substr(listing.rfind('\n', listing.size() - 2) + 1);
    EXPECT_EQ(last, std::string(c.line) + "\n");
}

const LineCase line_cases[] = {
    {0, "  [  7] op0 ?"},         {1, "  [  7] push -1 2^9"},
    {2, "  [  7] add"},           {3, "  [  7] mul"},
    {4, "  [  7] neg"},           {5, "  [  7] dup"},
    {6, "  [  7] print"},         {7, "  [  7] emit"},
    {8, "  [  7] pixel -1 2 -3"}, {9, "  [  7] rect -1 2 -3 4 -5"},
    {10, "  [  7] clear -1"},     {11, "  [  7] caina"},
    {12, "  [  7] halt"},         {13, "  [  7] sub"},
    {14, "  [  7] drop"},         {15, "  [  7] swap"},
    {16, "  [  7] eq"},           {17, "  [  7] lt"},
    {18, "  [  7] gt"},           {19, "  [  7] jump L-1"},
    {20, "  [  7] jz L-1"},       {21, "  [  7] jnz L-1"},
    {22, "  [  7] call L-1"},     {23, "  [  7] ret"},
    {24, "  [  7] load v-1"},     {25, "  [  7] store v-1"},
    {26, "  [  7] mload"},        {27, "  [  7] mstore"},
    {28, "  [  7] read"},         {29, "  [  7] judecca -1 budget=2"},
    {30, "  [  7] op30 ?"},       {31, "  [  7] op31 ?"},
    {128, "  [  7] op128 ?"},     {255, "  [  7] op255 ?"},
};

INSTANTIATE_TEST_SUITE_P(Disassembly, InstructionLine, testing::ValuesIn(line_cases),
                         [](const auto& test) { return "Code" + std::to_string(test.param.code); });

// Generators and tests name codes by mnemonic: each mnemonic gives its
// own code back, and a word that is none gives 0, the code without one.
TEST(OpcodeTable, CodesFoundByMnemonic) {
    for (std::size_t code = 1; code < orvdis::OPNAME.size(); ++code) {
        EXPECT_EQ(orvdis::opcode_of(orvdis::OPNAME[code].mnemonic), code) << orvdis::OPNAME[code].mnemonic;
    }
    EXPECT_EQ(orvdis::opcode_of("jmp"), 0);
    EXPECT_EQ(orvdis::opcode_of(""), 0);
}

TEST(Disassembly, WorkedExample) {
    Image image = make_image(4);
    set(image, 0, 1, {7, 0, 0, 0, 0}, 3);
    set(image, 1, 20, {3, 0, 0, 0, 0});
    set(image, 2, 22, {-1, 0, 0, 0, 0});
    set(image, 3, 40, {0, 0, 0, 0, 0});
    EXPECT_EQ(disassembly_of(image, "demo.ovb"),
              "; disassembly of demo.ovb (4 instructions)\n"
              "  [  0] push 7 2^3\n"
              "  [  1] jz L3\n"
              "  [  2] call L-1\n"
              "L3:\n"
              "  [  3] op40 ?\n");
}

TEST(Disassembly, HeadingOnlyForEmptyImage) {
    EXPECT_EQ(disassembly_of(make_image(0), "e.ovb"), "; disassembly of e.ovb (0 instructions)\n");
}

TEST(Disassembly, HeadingIsPluralForOne) {
    EXPECT_EQ(disassembly_of(make_image(1), "one.ovb"),
              "; disassembly of one.ovb (1 instructions)\n  [  0] halt\n");
}

TEST(Disassembly, HeadingKeepsPathAsTyped) {
    const std::string path = "./dir with blanks/" + std::string(40000, 'x') + ".ovb";
    EXPECT_EQ(disassembly_of(make_image(0), path), "; disassembly of " + path + " (0 instructions)\n");
}

// A path longer than two blocks is handed to the stream a block at a time.
TEST(Disassembly, HeadingWithAPathLongerThanTheBlock) {
    const std::string path = std::string(2 * TextOut::capacity + 7, 'q') + ".ovb";
    EXPECT_EQ(disassembly_of(make_image(1), path),
              "; disassembly of " + path + " (1 instructions)\n  [  0] halt\n");
}

// Paths that end the heading's text at and near the end of the output
// block, so that the rest of the heading line must start a new block.
TEST(Disassembly, HeadingAfterAPathThatFillsTheBlock) {
    const std::string lead = "; disassembly of ";
    for (const std::size_t left : {0u, 1u, 2u, 10u, 30u, 100u, 300u}) {
        SCOPED_TRACE(left);
        const std::string path(TextOut::capacity - lead.size() - left, 'p');
        EXPECT_EQ(disassembly_of(make_image(2), path),
                  lead + path + " (2 instructions)\n  [  0] halt\n  [  1] halt\n");
    }
}

TEST(Disassembly, ExtremeOperands) {
    Image image = make_image(3);
    set(image, 0, 1, {INT64_MIN, 0, 0, 0, 0}, 255);
    set(image, 1, 9, {INT64_MAX, INT64_MIN, 0, -0, 1});
    set(image, 2, 19, {INT64_MIN, 0, 0, 0, 0});
    EXPECT_EQ(disassembly_of(image),
              "; disassembly of t.ovb (3 instructions)\n"
              "  [  0] push -9223372036854775808 2^255\n"
              "  [  1] rect 9223372036854775807 -9223372036854775808 0 0 1\n"
              "  [  2] jump L-9223372036854775808\n");
}

TEST(Disassembly, IndexWidensPastThreeColumns) {
    Image image = make_image(1001);
    set(image, 1000, 19, {999, 0, 0, 0, 0});
    const std::string listing = disassembly_of(image);
    for (const char* expected :
         {"\n  [  0] halt\n", "\n  [  9] halt\n", "\n  [ 10] halt\n", "\n  [ 99] halt\n",
          "\n  [100] halt\n  [101] halt\n", "\nL999:\n  [999] halt\n  [1000] jump L999\n"}) {
        EXPECT_NE(listing.find(expected), std::string::npos) << expected;
    }
}

// Which instructions get a label line, for images of `count` halts with
// some target-naming instructions placed in them.
struct LabelCase {
    const char* name;
    std::size_t count;
    std::vector<std::pair<std::uint8_t, std::int64_t>> at_start;  // opcode, operand 0
    std::vector<std::size_t> flagged;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LabelCase& c, std::ostream* os) {
    *os << c.name;
}

class LabelPass : public testing::TestWithParam<LabelCase> {};

TEST_P(LabelPass, FlagsExactlyTheTargets) {
    const LabelCase& c = GetParam();
    Image image = make_image(c.count);
    for (std::size_t j = 0; j < c.at_start.size(); ++j) {
        set(image, j, c.at_start[j].first, {c.at_start[j].second, 0, 0, 0, 0});
    }
    with_labels(image);
    std::vector<std::size_t> flagged;
    for (std::size_t j = 0; j < c.count; ++j) {
        if (image.labels[j]) {
            flagged.push_back(j);
        }
    }
    EXPECT_EQ(flagged, c.flagged);
}

const LabelCase label_cases[] = {
    {"Jump", 5, {{19, 4}}, {4}},
    {"Jz", 5, {{20, 3}}, {3}},
    {"Jnz", 5, {{21, 2}}, {2}},
    {"Call", 5, {{22, 1}}, {1}},
    {"SelfJump", 3, {{19, 0}}, {0}},
    {"NegativeTarget", 5, {{19, -1}}, {}},
    {"MostNegativeTarget", 5, {{19, INT64_MIN}}, {}},
    {"TargetAtCount", 5, {{19, 5}}, {}},
    // Counts whose byte flags once filled a heap chunk exactly (8 bytes
    // more than a multiple of 16); still targets at count, not in a word's
    // last bit.
    {"TargetAtCountNoSlack24", 24, {{19, 24}}, {}},
    {"TargetAtCountNoSlack1000", 1000, {{20, 1000}}, {}},
    {"TargetAtCountNoSlack4088", 4088, {{22, 4088}, {19, 4087}}, {4087}},
    {"TargetAtCountNoSlack65528", 65528, {{21, 65528}}, {}},
    // Flag words that fill their allocation exactly: a flag set at count
    // lands in the word past the end, where a sanitizer sees it.
    {"TargetAtCountWholeWords64", 64, {{19, 64}, {20, 63}}, {63}},
    {"TargetAtCountWholeWords4096", 4096, {{22, 4096}, {21, 0}}, {0}},
    {"TargetAtCountWholeWords65536", 65536, {{19, 65536}, {19, 65535}}, {65535}},
    // Flags on either side of a word's edge.
    {"WordEdges", 200, {{19, 63}, {19, 64}, {20, 127}, {21, 128}, {22, 199}}, {63, 64, 127, 128, 199}},
    {"TargetFarAbove", 5, {{22, INT64_MAX}}, {}},
    {"SameTargetTwice", 5, {{19, 4}, {22, 4}, {20, 4}}, {4}},
    {"OtherOpcodesNameNothing", 6, {{24, 3}, {25, 3}, {1, 3}, {10, 3}, {0, 3}, {200, 3}}, {}},
    {"Empty", 0, {}, {}},
};

INSTANTIATE_TEST_SUITE_P(Labels, LabelPass, testing::ValuesIn(label_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Disassembly, LabelLineOnceBeforeItsTarget) {
    Image image = make_image(5);
    set(image, 0, 19, {2, 0, 0, 0, 0});
    set(image, 1, 22, {2, 0, 0, 0, 0});
    set(image, 3, 21, {3, 0, 0, 0, 0});
    set(image, 4, 20, {5, 0, 0, 0, 0});
    EXPECT_EQ(disassembly_of(image),
              "; disassembly of t.ovb (5 instructions)\n"
              "  [  0] jump L2\n"
              "  [  1] call L2\n"
              "L2:\n"
              "  [  2] halt\n"
              "L3:\n"
              "  [  3] jnz L3\n"
              "  [  4] jz L5\n");
}

// Lines as snprintf writes them from their formats.
template <typename... Values>
std::string formatted(const char* format, Values... values) {
    char line[256];
    const int n = std::snprintf(line, sizeof line, format, values...);
    return std::string(line, static_cast<std::size_t>(n));
}

// Many long lines, over far more output than any buffer holds, so that
// they cross block boundaries at every offset: rect lines of the widest
// operands with seven-digit indices (an image in memory may pass the
// loader's cap), and jumps to the next line for label lines between them.
// Both listings against the formats as snprintf writes them.
TEST(Listings, LongLinesAcrossManyBlocksMatchTheFormats) {
    constexpr std::size_t first_long = 940'000;
    constexpr std::size_t count = 1'060'000;
    Image image = make_image(count);
    for (std::size_t j = first_long; j < count; ++j) {
        if (j % 5 == 0) {
            set(image, j, 19, {static_cast<std::int64_t>(j + 1), INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN});
        } else {
            const std::int64_t wide = j % 2 == 0 ? INT64_MIN : INT64_MAX;
            set(image, j, 9, {INT64_MIN, wide, INT64_MIN, wide, INT64_MIN}, 255);
        }
    }
    std::string disassembly = formatted("; disassembly of %s (%llu instructions)\n", "t.ovb",
                                        static_cast<unsigned long long>(count));
    std::string native =
        "# Canonical Orvane compiler source. The numeric records are the quine fixed point.\n" +
        formatted("image %llu\n", static_cast<unsigned long long>(count));
    for (std::size_t j = 0; j < count; ++j) {
        const Operands& o = image.operands[j];
        if (j > first_long && j % 5 == 1) {
            disassembly += formatted("L%zu:\n", j);
        }
        if (image.opcode[j] == 9) {
            disassembly +=
                formatted("  [%3zu] rect %lld %lld %lld %lld %lld\n", j, static_cast<long long>(o[0]),
                          static_cast<long long>(o[1]), static_cast<long long>(o[2]),
                          static_cast<long long>(o[3]), static_cast<long long>(o[4]));
        } else if (image.opcode[j] == 19) {
            disassembly += formatted("  [%3zu] %s L%lld\n", j, "jump", static_cast<long long>(o[0]));
        } else {
            disassembly += formatted("  [%3zu] %s\n", j, "halt");
        }
        native += formatted("native %u %u %lld %lld %lld %lld %lld\n", unsigned{image.opcode[j]},
                            unsigned{image.exponent[j]}, static_cast<long long>(o[0]),
                            static_cast<long long>(o[1]), static_cast<long long>(o[2]),
                            static_cast<long long>(o[3]), static_cast<long long>(o[4]));
    }
    const std::string written = disassembly_of(image);
    ASSERT_GT(written.size(), 20'000'000u);
    // Compared whole, but reported by the first line that differs.
    if (written != disassembly) {
        const auto [a, b] =
            std::mismatch(written.begin(), written.end(), disassembly.begin(), disassembly.end());
        const std::size_t at = written.rfind('\n', static_cast<std::size_t>(a - written.begin())) + 1;
        FAIL() << "disassembly differs at byte " << (a - written.begin()) << " of " << written.size() << " ("
               << disassembly.size() << " expected), in the line:\n"
               << written.substr(at, 160) << "\nexpected:\n"
               << disassembly.substr(at, 160);
    }
    EXPECT_TRUE(native_of(image) == native) << "the native listing differs";
}

// A stream that refuses every write, each in its own way.
struct RefusingStream {
    const char* name;
    std::FILE* (*open)();
    int error;  // what the writers must hand back
};

// Names the case in test listings instead of dumping its fields.
void PrintTo(const RefusingStream& c, std::ostream* os) {
    *os << c.name;
}

std::FILE* open_full_device() {
    return std::fopen("/dev/full", "w");
}

// A memory file sealed against writes refuses them with EPERM, an error
// number of 1.
std::FILE* open_sealed_file() {
    const int fd = memfd_create("sealed", MFD_ALLOW_SEALING);
    if (fd < 0 || fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE) != 0) {
        return nullptr;
    }
    return fdopen(fd, "w");
}

std::FILE* open_for_reading() {
    return std::fopen("/dev/null", "r");
}

// Refuses every write and gives no reason.
std::FILE* open_silent_refuser() {
    static Refuser refuser;
    return open_refuser(refuser, _IOFBF);
}

class RefusedWrites : public testing::TestWithParam<RefusingStream> {};

// Both writers hand back the error number of the first write refused, on
// a listing long enough to leave any buffer.
TEST_P(RefusedWrites, GiveTheStreamsErrorNumber) {
    const RefusingStream& c = GetParam();
    Image image = make_image(50000);
    for (std::size_t j = 0; j < 50000; ++j) {
        set(image, j, 9, {INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN});
    }
    with_labels(image);
    for (const bool native : {false, true}) {
        std::FILE* out = c.open();
        ASSERT_NE(out, nullptr) << std::strerror(errno);
        errno = EDOM;  // stale: no stream here gives it
        const int error = native ? write_native(out, image) : write_disassembly(out, "t.ovb", image);
        std::fclose(out);
        EXPECT_EQ(error, c.error) << (native ? "native: " : "disassembly: ") << std::strerror(error);
    }
}

const RefusingStream refusing_streams[] = {
    {"FullDevice", open_full_device, ENOSPC},
    {"SealedAgainstWrites", open_sealed_file, EPERM},
    {"OpenForReading", open_for_reading, EBADF},
    {"RefusesWithoutAReason", open_silent_refuser, EIO},
};

INSTANTIATE_TEST_SUITE_P(Listings, RefusedWrites, testing::ValuesIn(refusing_streams),
                         [](const auto& test) { return std::string(test.param.name); });

// A stream that refuses one write and would take the next ones gets none
// of them: what it took is a prefix of the listing.
TEST(RefusedWrites, EndTheListing) {
    Image image = make_image(50000);
    for (std::size_t j = 0; j < 50000; ++j) {
        set(image, j, 19, {static_cast<std::int64_t>(j), -1, 2, -3, 4});
    }
    with_labels(image);
    for (const bool native : {false, true}) {
        const std::string listing = native ? native_of(image) : disassembly_of(image);
        for (const int refused : {1, 2, 3, 5}) {
            SCOPED_TRACE(std::string(native ? "native" : "disassembly") + ", write " +
                         std::to_string(refused));
            Refuser refuser{.refused = refused, .error = ENOSPC};
            std::FILE* out = open_refuser(refuser, _IOFBF);
            ASSERT_NE(out, nullptr);
            const int error = native ? write_native(out, image) : write_disassembly(out, "t.ovb", image);
            std::fclose(out);
            EXPECT_EQ(error, ENOSPC);
            EXPECT_EQ(refuser.calls, refused) << "writes after the refused one";
            EXPECT_LT(refuser.taken.size(), listing.size());
            EXPECT_TRUE(listing.starts_with(refuser.taken))
                << "not a prefix: " << refuser.taken.size() << " bytes";
        }
    }
}

// A listing's block holds the listing's guessed size and room for a line
// in whole pages, up to half the full block below 16 full blocks and the
// full block from there: a short listing maps one page.
TEST(TextOut, BlockFitsTheListingUpToTheFullBlock) {
    const std::size_t page = 4096;
    const struct {
        std::uint64_t expected;
        std::size_t size;
    } cases[] = {
        {0, page},
        {page - TextOut::line_room, page},
        {page - TextOut::line_room + 1, 2 * page},
        {TextOut::capacity / 2 - TextOut::line_room, TextOut::capacity / 2},
        {TextOut::capacity / 2 - TextOut::line_room + 1, TextOut::capacity / 2},
        {TextOut::capacity, TextOut::capacity / 2},
        {16 * TextOut::capacity - 1, TextOut::capacity / 2},
        {16 * TextOut::capacity, TextOut::capacity},
        {std::uint64_t{1} << 40, TextOut::capacity},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(block_size(c.expected), c.size) << c.expected;
    }
}

// A TextOut writing to `stream` from a block of its own, as a listing
// has.
OutBlock taken_block() {
    OutBlock block;
    if (!take_out_block(block, TextOut::capacity)) {
        std::abort();
    }
    return block;
}

struct BlockOut {
    OutBlock block = taken_block();
    TextOut out;
    explicit BlockOut(std::FILE* stream) : out(block.data(), TextOut::capacity, stream_sink(stream)) {}
};

// A line-buffered stream takes the last short block into its buffer and
// then fails to flush it; fwrite reports the whole block taken, the
// stream's error flag does not.
TEST(TextOut, SeesAFlushThatFailedAfterTheBlockWasTaken) {
    Refuser refuser{.refused = 2, .error = ENOSPC};
    std::FILE* stream = open_refuser(refuser, _IOLBF);
    ASSERT_NE(stream, nullptr);
    int error = 0;
    {
        BlockOut held(stream);
        TextOut& out = held.out;
        // Longer than the block: text() hands it over a block at a time.
        out.text(std::string(TextOut::capacity + 10, 'a'));
        out.text("\n");
        error = out.finish();
    }
    std::fclose(stream);
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(refuser.calls, 2);
    EXPECT_EQ(refuser.taken, std::string(TextOut::capacity, 'a'));
}

// TextOut against the same text built by hand, across many buffer drains.
TEST(TextOut, LongOutputCrossesBlocksIntact) {
    std::string expected;
    std::string written;
    const int error = capture_output(
        [&](std::FILE* stream) {
            BlockOut held(stream);
            TextOut& out = held.out;
            IndexCounter counter;
            for (std::int64_t i = -20000; i < 20000; ++i, counter.next()) {
                out.start_line();
                out.index(counter);
                out.put(' ');
                out.number(i * 1'000'003);
                out.put('\n');
                const std::string index = std::to_string(i + 20000);
                expected += std::string(index.size() < 3 ? 3 - index.size() : 0, ' ') + index + ' ' +
                            std::to_string(i * 1'000'003) + '\n';
            }
            return out.finish();
        },
        written);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(written, expected);
}

// Each number form against printf at every digit count's edges, the index
// (counted from there) with and without its padding.
TEST(TextOut, NumberFormsMatchPrintf) {
    std::vector<std::uint64_t> magnitudes = {0, UINT64_MAX, UINT64_MAX - 1, 9'223'372'036'854'775'808ull};
    for (std::uint64_t power = 1; power <= 1'000'000'000'000'000'000ull; power *= 10) {
        for (const std::uint64_t delta : {0ull, 1ull, 2ull}) {
            magnitudes.push_back(power - 1 + delta);
        }
        magnitudes.push_back(power * 9);
    }
    std::string expected;
    std::string written;
    const int error = capture_output(
        [&](std::FILE* stream) {
            BlockOut held(stream);
            TextOut& out = held.out;
            char line[128];
            for (const std::uint64_t m : magnitudes) {
                const auto as_signed = static_cast<std::int64_t>(m);
                const auto negated = static_cast<std::int64_t>(0 - m);
                const auto byte = static_cast<std::uint8_t>(m);
                out.start_line();
                out.index(IndexCounter(m));
                out.put('|');
                out.number(m);
                out.put('|');
                out.number(as_signed);
                out.put('|');
                out.number(negated);
                out.put('|');
                out.number(byte);
                out.put('\n');
                std::snprintf(line, sizeof line, "%3llu|%llu|%lld|%lld|%u\n",
                              static_cast<unsigned long long>(m), static_cast<unsigned long long>(m),
                              static_cast<long long>(as_signed), static_cast<long long>(negated),
                              static_cast<unsigned>(byte));
                expected += line;
            }
            return out.finish();
        },
        written);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(written, expected);
}

// Every value the table of short texts holds, and the values just past it
// on either side (9,999 / 10,000 and their negatives), against printf, and
// the table's text against the general form of the same value.
TEST(TextOut, ShortValuesMatchTheGeneralForm) {
    constexpr std::int64_t past = static_cast<std::int64_t>(decimal::short_values) + 100;
    char made[32];
    char expected[32];
    const auto text_to = [&](const char* end) {
        return std::string(made, static_cast<std::size_t>(end - made));
    };
    for (std::int64_t value = -past; value <= past; ++value) {
        std::snprintf(expected, sizeof expected, "%lld", static_cast<long long>(value));
        const char* end = decimal::put_signed(made, value);
        ASSERT_EQ(text_to(end), expected) << "signed " << value;
        if (value < 0) {
            continue;
        }
        const auto magnitude = static_cast<std::uint64_t>(value);
        end = decimal::put_unsigned(made, magnitude);
        ASSERT_EQ(text_to(end), expected) << "unsigned " << value;
        if (magnitude < decimal::short_values) {
            end = decimal::put_group_lead(made, static_cast<std::uint32_t>(magnitude));
            ASSERT_EQ(text_to(end), expected) << "general form of " << value;
        }
    }
    std::vector<std::pair<std::uint64_t, const char*>> edges = {
        {9'999, "9999"}, {10'000, "10000"}, {0, "0"}, {9, "9"}, {10, "10"}, {999, "999"}, {1'000, "1000"}};
    for (const auto& [value, text] : edges) {
        const char* end = decimal::put_unsigned(made, value);
        EXPECT_EQ(text_to(end), text);
    }
}

// The counted index against printf over every width it passes through:
// from 0 past the cap, and across the widths beyond, up to where it is no
// longer counted in digits.
TEST(TextOut, CountedIndexMatchesPrintf) {
    struct Stretch {
        unsigned long long from;
        unsigned long long to;
    };
    for (const Stretch stretch :
         {Stretch{0, 1'100'000}, Stretch{9'999'000, 10'001'000}, Stretch{99'999'000, 100'001'000},
          Stretch{123'456'789'012, 123'456'789'112}}) {
        SCOPED_TRACE(stretch.from);
        std::string expected;
        std::string written;
        const int error = capture_output(
            [&](std::FILE* stream) {
                BlockOut held(stream);
                TextOut& out = held.out;
                IndexCounter counter(stretch.from);
                char line[32];
                for (unsigned long long j = stretch.from; j < stretch.to; ++j, counter.next()) {
                    out.start_line();
                    out.index(counter);
                    out.put('\n');
                    std::snprintf(line, sizeof line, "%3llu\n", j);
                    expected += line;
                }
                return out.finish();
            },
            written);
        EXPECT_EQ(error, 0);
        EXPECT_EQ(written, expected);
    }
}

}  // namespace
