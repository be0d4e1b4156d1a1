#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image_builder.hpp"
#include "listing_capture.hpp"
#include "run_program.hpp"
#include "stream_io.hpp"

using namespace orvdis;

namespace {

struct LoadCase {
    const char* name;
    const char* description;
    int status;
    const char* err;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadOutcome : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadOutcome, StatusAndMessage) {
    const LoadCase& c = GetParam();
    const Loaded loaded = load_description(c.description);
    EXPECT_EQ(loaded.status, c.status);
    EXPECT_EQ(loaded.err, c.err);
    if (c.status != 0) {
        // A rejected image leaves the Image as it was: empty.
        EXPECT_EQ(loaded.image.count, 0u);
        EXPECT_EQ(loaded.image.opcode, nullptr);
        EXPECT_EQ(loaded.image.operands, nullptr);
    }
}

constexpr const char* invalid = "invalid ORV1 bytecode\n";
constexpr const char* too_large = "count too large\n";

const LoadCase load_cases[] = {
    {"EmptyFile", "image 0\ncut 0", 2, invalid},
    {"FifteenBytes", "image 0\ncut 15", 2, invalid},
    {"WrongMagic", "image 0\nmagic ORV2", 2, invalid},
    {"LowerCaseMagic", "image 0\nmagic orv1", 2, invalid},
    {"VersionZero", "image 0\nversion 0", 2, invalid},
    {"VersionTwo", "image 0\nversion 2", 2, invalid},
    {"Version255", "image 0\nversion 255", 2, invalid},
    {"BadVersionBeforeBadCount", "image 2000000\nversion 2", 2, invalid},
    {"ReservedHeaderBytesIgnored", "image 0\nheader-reserved 0xff 0x00 0x7f", 0, ""},
    {"EmptyImage", "image 0", 0, ""},
    {"EmptyImageWithTrailingBytes", "image 0\ntrailing 1 2 3 4 5 0xff", 0, ""},
    {"CountAboveCap", "image 1000001", 2, too_large},
    {"CountTopBitSet", "image 0x8000000000000000", 2, too_large},
    {"CountAllOnes", "image 0xffffffffffffffff", 2, too_large},
    {"CountAtCapWithNoRecords", "image 1000000", 2, "truncated at 0\n"},
    {"HeaderAloneForOneRecord", "image 1", 2, "truncated at 0\n"},
    {"CutInsideThirdRecord",
     "image 3\nnative 1 0 0 0 0 0 0\nnative 1 0 0 0 0 0 0\nnative 1 0 0 0 0 0 0\ncut 132", 2,
     "truncated at 2\n"},
    {"LastRecordOneByteShort", "image 2\nnative 2 0 0 0 0 0 0\nnative 2 0 0 0 0 0 0\ncut 111", 2,
     "truncated at 1\n"},
    {"FewerRecordsThanCount", "image 5\nnative 2 0 0 0 0 0 0", 2, "truncated at 1\n"},
    {"MoreRecordsThanCount", "image 1\nnative 2 0 0 0 0 0 0\nnative 3 0 0 0 0 0 0", 0, ""},
};

INSTANTIATE_TEST_SUITE_P(Loader, LoadOutcome, testing::ValuesIn(load_cases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Loader, DecodesEveryFieldLittleEndian) {
    const Loaded loaded = load_description(
        "image 2\n"
        "record-reserved 0xde 0xad 0xbe 0xef 0x01 0x02\n"
        "native 255 254 -1 -9223372036854775808 9223372036854775807 0 0x0102030405060708\n"
        "native 0 0 1 2 3 4 5\n"
        "trailing 0xaa 0xbb\n");
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    const Image& image = loaded.image;
    ASSERT_EQ(image.count, 2u);
    EXPECT_EQ(image.opcode[0], 255);
    EXPECT_EQ(image.exponent[0], 254);
    EXPECT_EQ(image.operands[0], (Operands{-1, INT64_MIN, INT64_MAX, 0, 0x0102030405060708}));
    EXPECT_EQ(image.opcode[1], 0);
    EXPECT_EQ(image.exponent[1], 0);
    EXPECT_EQ(image.operands[1], (Operands{1, 2, 3, 4, 5}));
}

// Zero records but the last, a halt.
TEST(Loader, AcceptsCountAtCapWithAllRecords) {
    const Loaded loaded = load_bytes(generated_image(1'000'000, [](std::uint64_t j) {
        return ImageRecord{.opcode = static_cast<std::uint8_t>(j == 999'999 ? 12 : 0)};
    }));
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    EXPECT_EQ(loaded.image.count, 1'000'000u);
    EXPECT_EQ(loaded.image.opcode[999'999], 12);
}

// Images of assorted sizes, most a multiple of nothing handy: either side
// of a whole batch, either side of the size from which the operands array
// alone fills a 2 MB huge page (52,429 instructions), past the one from
// which the three arrays together do (49,933), and on up to the cap.
// Every field of every record arrives, and the label pass over it flags
// the last instruction but nothing at count.
TEST(Loader, AssortedSizesKeepEveryField) {
    for (const std::size_t count :
         {2u, 2'912u, 2'913u, 4'095u, 4'096u, 4'097u, 49'999u, 52'428u, 52'429u, 90'001u, 131'071u, 174'763u,
          262'147u, 300'007u, 524'309u, 999'999u, 1'000'000u}) {
        SCOPED_TRACE(count);
        const auto operand = [](std::uint64_t j, std::size_t slot) {
            return static_cast<std::int64_t>((j + 1) * 0x9e3779b97f4a7c15u >> (8 * slot));
        };
        const Loaded loaded = load_bytes(generated_image(count, [&](std::uint64_t j) {
            ImageRecord record{.opcode = static_cast<std::uint8_t>(j % 256),
                               .exponent = static_cast<std::uint8_t>(j * 7 % 256)};
            for (std::size_t slot = 0; slot < operand_slots; ++slot) {
                record.operands[slot] = operand(j, slot);
            }
            // The last two: a jump to the last instruction, and one to count.
            if (j + 2 >= count) {
                record.opcode = 19;
                record.operands[0] = static_cast<std::int64_t>(j + 1);
            }
            return record;
        }));
        ASSERT_EQ(loaded.status, 0) << loaded.err;
        const Image& image = loaded.image;
        ASSERT_EQ(image.count, count);
        for (std::size_t j = 0; j + 2 < count; ++j) {
            const Operands expected = {operand(j, 0), operand(j, 1), operand(j, 2), operand(j, 3),
                                       operand(j, 4)};
            if (image.opcode[j] != j % 256 || image.exponent[j] != j * 7 % 256 ||
                image.operands[j] != expected) {
                FAIL() << "record " << j << " differs";
            }
        }
        EXPECT_EQ(image.operands[count - 2][0], static_cast<std::int64_t>(count - 1));
        EXPECT_EQ(image.operands[count - 1][0], static_cast<std::int64_t>(count));
        EXPECT_TRUE(image.labels[count - 1]);
    }
}

TEST(Loader, RejectsCountOverCapEvenWithAllRecords) {
    const Loaded loaded = load_bytes(generated_image(1'000'001, [](std::uint64_t) { return ImageRecord{}; }));
    EXPECT_EQ(loaded.status, 2);
    EXPECT_EQ(loaded.err, too_large);
}

TEST(Loader, EmptyImageStillOwnsItsArrays) {
    const Loaded loaded = load_description("image 0");
    ASSERT_EQ(loaded.status, 0);
    EXPECT_NE(loaded.image.opcode, nullptr);
    EXPECT_NE(loaded.image.exponent, nullptr);
    EXPECT_NE(loaded.image.operands, nullptr);
}

TEST(Loader, UnopenablePathGivesItsErrorNumber) {
    TempDir dir;
    const std::string missing = (dir.path() / "missing.ovb").string();
    Image image;
    LoadFault fault;
    EXPECT_EQ(load_image(missing.c_str(), image, fault), 1);
    EXPECT_EQ(fault.fault, Fault::unopenable);
    EXPECT_EQ(fault.error_number, ENOENT);
    EXPECT_EQ(message_line(fault), "");
}

// Each fault's exit status, and the fixed text the program writes for it.
TEST(Loader, FaultsGiveTheirStatusAndText) {
    const struct {
        Fault fault;
        int status;
        const char* text;
    } faults[] = {
        {Fault::none, 0, ""},
        {Fault::unopenable, 1, ""},
        {Fault::invalid, 2, "invalid ORV1 bytecode"},
        {Fault::too_large, 2, "count too large"},
        {Fault::oom, 1, "oom"},
        {Fault::truncated, 2, "truncated at 7"},
    };
    for (const auto& c : faults) {
        char text[32];
        EXPECT_EQ(status_of(c.fault), c.status) << c.text;
        EXPECT_STREQ(describe(LoadFault{c.fault, 7, 0}, text), c.text);
    }
}

TEST(Loader, DirectoryReadsAsNoBytes) {
    TempDir dir;
    Image image;
    LoadFault fault;
    EXPECT_EQ(load_image(dir.path().c_str(), image, fault), 2);
    EXPECT_EQ(message_line(fault), invalid);
}

// Records are taken from the stream a batch at a time. Whatever the size of
// the pieces the stream delivers, and wherever it ends or fails, the image
// loads whole or is cut at the first record that is not.
constexpr std::size_t batch = batch_records;
constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

// Record j has opcode j % 251, exponent j % 7 and operands j, -j, 0, 0, j.
std::string numbered_image(std::size_t count) {
    return generated_image(count, [](std::uint64_t j) {
        const auto value = static_cast<std::int64_t>(j);
        return ImageRecord{.opcode = static_cast<std::uint8_t>(j % 251),
                           .exponent = static_cast<std::uint8_t>(j % 7),
                           .operands = {value, -value, 0, 0, value}};
    });
}

// A stream that hands its bytes out at most `piece` at a time, and fails
// with EIO once `fail_at` of them have gone out.
struct Trickle {
    const std::string* bytes;
    std::size_t piece;
    std::size_t fail_at;
    std::size_t done = 0;
};

ssize_t trickle_read(void* cookie, char* buffer, std::size_t size) {
    Trickle& trickle = *static_cast<Trickle*>(cookie);
    if (trickle.done == trickle.fail_at) {
        errno = EIO;
        return -1;
    }
    const std::size_t n =
        std::min({size, trickle.piece, trickle.bytes->size() - trickle.done, trickle.fail_at - trickle.done});
    std::copy_n(trickle.bytes->data() + trickle.done, n, buffer);
    trickle.done += n;
    return static_cast<ssize_t>(n);
}

struct BatchCase {
    const char* name;
    std::size_t count;    // records the header announces
    std::size_t sent;     // bytes the stream has, header included; never: all
    std::size_t piece;    // most bytes one read delivers
    std::size_t fail_at;  // the read after this many bytes fails; never: none
    std::size_t cut_at;   // the record named by "truncated at"; never: loads whole
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

class Batches : public testing::TestWithParam<BatchCase> {};

TEST_P(Batches, LoadWholeOrCutAtFirstBrokenRecord) {
    const BatchCase& c = GetParam();
    std::string bytes = numbered_image(c.count);
    bytes.resize(std::min(bytes.size(), c.sent));
    Trickle trickle{&bytes, c.piece, c.fail_at};
    cookie_io_functions_t io{};
    io.read = trickle_read;
    std::FILE* in = fopencookie(&trickle, "r", io);
    ASSERT_NE(in, nullptr);
    Image image;
    ByteSource source{in};
    LoadFault fault;
    const int status = read_image(source, image, fault);
    const std::string err = message_line(fault);
    std::fclose(in);
    if (c.cut_at != never) {
        EXPECT_EQ(status, 2);
        EXPECT_EQ(err, "truncated at " + std::to_string(c.cut_at) + "\n");
        return;
    }
    ASSERT_EQ(status, 0) << err;
    EXPECT_EQ(err, "");
    ASSERT_EQ(image.count, c.count);
    for (std::size_t j = 0; j < c.count; ++j) {
        const auto value = static_cast<std::int64_t>(j);
        ASSERT_EQ(image.opcode[j], j % 251) << j;
        ASSERT_EQ(image.exponent[j], j % 7) << j;
        ASSERT_EQ(image.operands[j], (Operands{value, -value, 0, 0, value})) << j;
    }
}

constexpr std::size_t at_record(std::size_t j) {
    return header_size + j * record_size;
}

const BatchCase batch_cases[] = {
    {"WholeInOddPieces", 2 * batch + 5, never, 4099, never, never},
    {"WholeOneByteAtATime", batch + 1, never, 1, never, never},
    {"WholeExactlyOneBatch", batch, never, 1 << 20, never, never},
    {"WholeOneRecordOverABatch", batch + 1, never, 1 << 20, never, never},
    {"CutInsideLaterBatch", 3 * batch, at_record(2 * batch + 17) + 20, 4099, never, 2 * batch + 17},
    {"CutAtBatchEdge", 2 * batch + 5, at_record(batch), 4099, never, batch},
    {"CutOneByteAfterBatchEdge", 2 * batch + 5, at_record(batch) + 1, 4099, never, batch},
    {"CutOneByteBeforeBatchEdge", 2 * batch + 5, at_record(batch) - 1, 4099, never, batch - 1},
    {"CutAtSecondBatchEdgeByteByByte", 2 * batch + 5, at_record(2 * batch), 1, never, 2 * batch},
    {"ReadErrorMidBatch", 2 * batch, never, 4099, at_record(batch + 100) + 7, batch + 100},
    {"ReadErrorAtBatchEdge", 2 * batch, never, 4099, at_record(batch), batch},
    {"ReadErrorInFirstRecord", 2 * batch, never, 4099, at_record(0) + 47, 0},
    {"CountAtCapLastRecordCut", 1'000'000, at_record(1'000'000) - 1, 1 << 20, never, 999'999},
    {"CountAtCapWholeInPieces", 1'000'000, never, 65'537, never, never},
};

INSTANTIATE_TEST_SUITE_P(Loader, Batches, testing::ValuesIn(batch_cases),
                         [](const auto& test) { return std::string(test.param.name); });

// Labels are flagged as the records are stored, when the flags could be had
// before the first record was read. The loaded image lends them to the
// label pass, and they are exactly the flags the pass sets on its own
// when they could not.
struct Named {
    std::size_t at;
    std::uint8_t code;
    std::int64_t target;  // operand 0
};

struct MarkCase {
    const char* name;
    std::size_t count;
    std::vector<Named> named;  // every other record is a halt
    std::vector<std::size_t> flagged;
    std::size_t present = never;  // whole records the file holds; never: all
    const char* err = "";         // for a cut image
};

void PrintTo(const MarkCase& c, std::ostream* os) {
    *os << c.name;
}

std::string image_naming(const MarkCase& c) {
    const std::size_t present = std::min(c.count, c.present);
    return generated_image(ImageHeader{c.count}, present, [&](std::uint64_t j) {
        const auto named =
            std::find_if(c.named.begin(), c.named.end(), [&](const Named& n) { return n.at == j; });
        if (named == c.named.end()) {
            return ImageRecord{.opcode = 12};
        }
        return ImageRecord{.opcode = named->code, .operands = {named->target, 0, 0, 0, 0}};
    });
}

std::vector<std::size_t> flagged_by(const Labels& labels, std::size_t count) {
    std::vector<std::size_t> flagged;
    for (std::size_t j = 0; j < count; ++j) {
        if (labels[j]) {
            flagged.push_back(j);
        }
    }
    return flagged;
}

class MarkedWhileStoring : public testing::TestWithParam<MarkCase> {};

TEST_P(MarkedWhileStoring, SameFlagsAsTheSeparatePass) {
    const MarkCase& c = GetParam();
    Loaded loaded = load_bytes(image_naming(c));
    if (*c.err != '\0') {
        EXPECT_EQ(loaded.status, 2);
        EXPECT_EQ(loaded.err, c.err);
        EXPECT_EQ(loaded.image.labels.words, nullptr);
        return;
    }
    ASSERT_EQ(loaded.status, 0) << loaded.err;
    Image& image = loaded.image;
    ASSERT_NE(image.labels.words, nullptr) << "no flags taken before the records were read";
    EXPECT_EQ(flagged_by(image.labels, c.count), c.flagged) << "marked while storing";

    // The pass of its own, as an image made from its fields has.
    Image made;
    LoadFault fault;
    ASSERT_EQ(
        image_from_fields(image.count, image.opcode, image.exponent, image.operands[0].data(), made, fault),
        status_ok);
    EXPECT_NE(made.labels.words, image.labels.words);
    EXPECT_EQ(flagged_by(made.labels, c.count), c.flagged) << "marked by the pass of its own";
}

// Every code that names no target, at its own index, naming instruction 1.
// The target codes are written out: the test checks the table, not reads it.
std::vector<Named> every_other_code() {
    std::vector<Named> named;
    for (std::size_t code = 0; code < 256; ++code) {
        if (code < 19 || code > 22) {
            named.push_back({code, static_cast<std::uint8_t>(code), 1});
        }
    }
    return named;
}

const MarkCase mark_cases[] = {
    {"TargetZero", 5, {{3, 19, 0}}, {0}},
    {"TargetCountLessOne", 5, {{0, 20, 4}}, {4}},
    {"TargetAtCount", 5, {{1, 21, 5}}, {}},
    {"TargetMinusOne", 5, {{2, 22, -1}}, {}},
    {"TargetMostNegative", 5, {{2, 19, INT64_MIN}}, {}},
    {"TargetMostPositive", 5, {{2, 20, INT64_MAX}}, {}},
    {"EveryTargetOpcode", 8, {{0, 19, 1}, {1, 20, 2}, {2, 21, 3}, {3, 22, 4}}, {1, 2, 3, 4}},
    {"NoOtherCodeNamesATarget", 256, every_other_code(), {}},
    {"SelfJumpAlone", 1, {{0, 19, 0}}, {0}},
    {"WordEdges",
     130,
     {{0, 19, 63}, {1, 20, 64}, {2, 21, 127}, {3, 22, 128}, {4, 19, 129}},
     {63, 64, 127, 128, 129}},
    {"TargetAtCountWholeWords", 128, {{5, 19, 128}, {6, 22, 127}}, {127}},
    {"AcrossBatches",
     batch + 3,
     {{0, 19, batch + 2}, {batch, 22, 0}, {batch + 2, 20, batch + 2}, {batch + 1, 21, batch + 3}},
     {0, batch + 2}},
    {"Empty", 0, {}, {}},
    // A cut image is rejected whatever it named before the cut.
    {"CutInFirstBatch", 5, {{0, 19, 4}, {1, 20, 0}}, {}, 2, "truncated at 2\n"},
    {"CutInLaterBatch", batch + 3, {{0, 19, batch}, {batch, 22, 0}}, {}, batch + 1, "truncated at 4097\n"},
};

INSTANTIATE_TEST_SUITE_P(Loader, MarkedWhileStoring, testing::ValuesIn(mark_cases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
