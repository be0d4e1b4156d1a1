// The diff of two images through liborvdis's C interface: its text for a
// table of edits against the files in diff-cases/ (ORVDIS_REWRITE_GOLDEN=1
// rewrites them after a deliberate change), soundness and shift-freedom
// over generated pairs, minimality against a plain longest common
// subsequence, and the faults: bad arguments, refusing sinks and memory
// that runs out.
#include "diff.hpp"

#include <gtest/gtest.h>
#include <orvdis/orvdis.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "diff_checks.hpp"
#include "failing_new.hpp"
#include "image_builder.hpp"
#include "listing_capture.hpp"
#include "opcodes.hpp"
#include "random.hpp"
#include "run_program.hpp"
#include "sanitized.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;

namespace {

// An image handle that frees itself.
struct Image {
    orvdis_image* image = nullptr;

    explicit Image(const std::string& bytes) {
        EXPECT_EQ(orvdis_load_bytes(bytes.data(), bytes.size(), &image), ORVDIS_OK) << orvdis_message(image);
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { orvdis_free(image); }
};

struct Diff {
    orvdis_diff* diff = nullptr;

    Diff(const Image& old_image, const Image& new_image) {
        EXPECT_EQ(orvdis_diff_images(old_image.image, new_image.image, &diff), ORVDIS_OK);
    }
    Diff(const Diff&) = delete;
    Diff& operator=(const Diff&) = delete;
    ~Diff() { orvdis_free_diff(diff); }
};

int append(void* context, const char* bytes, std::size_t size) {
    static_cast<std::string*>(context)->append(bytes, size);
    return 0;
}

std::string text_of(const Diff& diff, const Image& old_image, const Image& new_image, unsigned flags,
                    unsigned context = 3) {
    std::string text;
    EXPECT_EQ(orvdis_emit_diff(diff.diff, old_image.image, new_image.image, "old.ovb", "new.ovb", context,
                               flags, append, &text),
              0);
    return text;
}

// ---- The table of edits, each a file in diff-cases/: a comment, the two
// images described as the native listing describes them, and the texts
// expected, unified and native.

struct DiffCase {
    std::string preamble;  // up to the expected blocks, kept on rewrite
    std::string old_description;
    std::string new_description;
    std::string expected;  // the expected blocks as written
};

fs::path cases_dir() {
    return fs::path(ORVDIS_SOURCE_DIR) / "tests" / "diff-cases";
}

std::vector<std::string> case_names() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(cases_dir())) {
        if (entry.path().extension() == ".case") {
            names.push_back(entry.path().stem().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

DiffCase parse_case(const std::string& text) {
    DiffCase c;
    std::istringstream in(text);
    std::string line;
    std::string* block = nullptr;
    bool expected = false;
    while (std::getline(in, line)) {
        if (line == "== diff") {
            expected = true;
        }
        if (expected) {
            c.expected += line + "\n";
            continue;
        }
        c.preamble += line + "\n";
        if (line == "== old") {
            block = &c.old_description;
        } else if (line == "== new") {
            block = &c.new_description;
        } else if (block != nullptr) {
            *block += line + "\n";
        }
    }
    return c;
}

// The expected blocks: each text, every line of it behind "| " so that
// trailing blanks and empty texts stay visible.
std::string render_expected(const std::string& unified, const std::string& native) {
    std::string out;
    for (const auto& [header, text] : {std::pair{"== diff\n", &unified}, std::pair{"== native\n", &native}}) {
        out += header;
        std::istringstream in(*text);
        std::string line;
        while (std::getline(in, line)) {
            out += "| " + line + "\n";
        }
    }
    return out;
}

class DiffCases : public testing::TestWithParam<std::string> {};

TEST_P(DiffCases, TextIsTheExpectedOne) {
    const fs::path path = cases_dir() / (GetParam() + ".case");
    std::string file_text;
    ASSERT_TRUE(read_file(path.string(), file_text)) << path;
    const DiffCase c = parse_case(file_text);
    const Image old_image(image_of(c.old_description));
    const Image new_image(image_of(c.new_description));
    EXPECT_EQ(check_diff(old_image.image, new_image.image), "");
    const Diff diff(old_image, new_image);
    const std::string actual = render_expected(text_of(diff, old_image, new_image, 0),
                                               text_of(diff, old_image, new_image, ORVDIS_DIFF_NATIVE));
    const char* rewrite = std::getenv("ORVDIS_REWRITE_GOLDEN");
    if (rewrite != nullptr && std::string(rewrite) == "1") {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.preamble << actual;
        return;
    }
    EXPECT_EQ(first_difference(actual, c.expected), "") << path;
}

INSTANTIATE_TEST_SUITE_P(Table, DiffCases, testing::ValuesIn(case_names()),
                         [](const testing::TestParamInfo<std::string>& test) {
                             std::string name = test.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// ---- Generated pairs.

bool names_target(std::uint8_t opcode) {
    return orvdis::opcode_info(opcode).names_target;
}

// The codes that name a target, in order, as the opcode table has them.
const std::vector<std::uint8_t> target_codes = [] {
    std::vector<std::uint8_t> codes;
    for (unsigned code = 0; code < 256; ++code) {
        if (names_target(static_cast<std::uint8_t>(code))) {
            codes.push_back(static_cast<std::uint8_t>(code));
        }
    }
    return codes;
}();

// A record of a program of `count` instructions: pushes of a few values,
// bare instructions, and (with `targets`) jumps and calls, nearly all to
// an instruction of the program; now and then an operand the line does
// not show, or an exponent.
ImageRecord random_record(Random& random, std::uint64_t count, bool targets, std::uint64_t values) {
    ImageRecord r;
    const std::uint64_t roll = random.below(10);
    if (targets && roll < 3 && count != 0) {
        r.opcode = target_codes[static_cast<std::size_t>(random.below(target_codes.size()))];
        const std::uint64_t where = random.below(20);
        r.operands[0] = where == 0   ? -1 - static_cast<std::int64_t>(random.below(3))
                        : where == 1 ? 2'000'000 + static_cast<std::int64_t>(random.below(3))
                        : where == 2 ? static_cast<std::int64_t>(count)
                                     : static_cast<std::int64_t>(random.below(count));
    } else if (roll < 6) {
        r.opcode = 1;
        r.operands[0] = static_cast<std::int64_t>(random.below(values));
        r.exponent = static_cast<std::uint8_t>(random.below(8) == 0 ? 2 : 0);
    } else {
        constexpr std::uint8_t bare[] = {2, 3, 5, 6, 14, 15};
        r.opcode = bare[random.below(values < 6 ? values : 6)];
        if (random.below(30) == 0) {
            r.operands[static_cast<std::size_t>(1 + random.below(4))] = 1;
        }
    }
    return r;
}

std::vector<ImageRecord> random_program(Random& random, std::uint64_t count, bool targets,
                                        std::uint64_t values) {
    std::vector<ImageRecord> program;
    for (std::uint64_t j = 0; j < count; ++j) {
        program.push_back(random_record(random, count, targets, values));
    }
    return program;
}

std::string bytes_of(const std::vector<ImageRecord>& program) {
    return generated_image(program.size(),
                           [&](std::uint64_t j) { return program[static_cast<std::size_t>(j)]; });
}

// Whether a record names a place in its program: an instruction, or the
// end (the count), which the edit renumbers to the new end.
bool inside(const ImageRecord& r, std::size_t count) {
    return names_target(r.opcode) && r.operands[0] >= 0 && static_cast<std::uint64_t>(r.operands[0]) <= count;
}

// `deleted` instructions no other names taken out, `inserted` new ones put
// in at random places, and the targets renumbered as a compiler would.
std::vector<ImageRecord> edited(Random& random, const std::vector<ImageRecord>& program, std::size_t deleted,
                                std::size_t inserted, bool targets, std::uint64_t values) {
    const std::size_t n = program.size();
    std::vector<bool> named(n + 1, false);
    for (const ImageRecord& r : program) {
        if (inside(r, n)) {
            named[static_cast<std::size_t>(r.operands[0])] = true;
        }
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < n; ++i) {
        if (!named[i]) {
            candidates.push_back(i);
        }
    }
    std::vector<bool> gone(n, false);
    for (std::size_t k = 0; k < deleted && !candidates.empty(); ++k) {
        const std::size_t pick = static_cast<std::size_t>(random.below(candidates.size()));
        gone[candidates[pick]] = true;
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    // Where each old instruction goes: the survivors in order, with the
    // new ones between them.
    std::vector<int> slots;  // an old index, or -1 for a new instruction
    for (std::size_t i = 0; i < n; ++i) {
        if (!gone[i]) {
            slots.push_back(static_cast<int>(i));
        }
    }
    for (std::size_t k = 0; k < inserted; ++k) {
        slots.insert(slots.begin() + static_cast<std::ptrdiff_t>(random.below(slots.size() + 1)), -1);
    }
    std::vector<std::int64_t> moved_to(n + 1, -1);
    moved_to[n] = static_cast<std::int64_t>(slots.size());
    for (std::size_t j = 0; j < slots.size(); ++j) {
        if (slots[j] >= 0) {
            moved_to[static_cast<std::size_t>(slots[j])] = static_cast<std::int64_t>(j);
        }
    }
    std::vector<ImageRecord> result;
    for (const int slot : slots) {
        if (slot < 0) {
            result.push_back(random_record(random, slots.size(), targets, values));
            continue;
        }
        ImageRecord r = program[static_cast<std::size_t>(slot)];
        if (inside(r, n)) {
            r.operands[0] = moved_to[static_cast<std::size_t>(r.operands[0])];
        }
        result.push_back(r);
    }
    return result;
}

TEST(DiffProperties, GeneratedEditsAreSoundAndShiftFree) {
    Random random{7};
    int checked = 0;
    int exact = 0;
    for (int round = 0; round < 400; ++round) {
        const std::uint64_t values = 3 + random.below(200);
        const std::vector<ImageRecord> program = random_program(random, random.below(120), true, values);
        const std::size_t deleted = static_cast<std::size_t>(random.below(4));
        const std::size_t inserted = static_cast<std::size_t>(random.below(4));
        const std::vector<ImageRecord> changed = edited(random, program, deleted, inserted, true, values);
        const std::size_t really_deleted = program.size() + inserted - changed.size();
        const Image old_image(bytes_of(program));
        const Image new_image(bytes_of(changed));
        std::uint64_t count = 0;
        ASSERT_EQ(check_diff(old_image.image, new_image.image, &count), "") << "round " << round;
        // With many values, two instructions are seldom the same, and the
        // script is the edit itself. Not always: of two equal neighbours
        // named by equal jumps, an edit may leave two readings of the
        // same size in keys, and the one taken may cost a change more.
        if (values > 100) {
            ++checked;
            exact += count == really_deleted + inserted ? 1 : 0;
            EXPECT_LE(count, really_deleted + inserted + 4) << "round " << round;
        }
    }
    EXPECT_GT(checked, 150);
    EXPECT_GE(exact * 100, checked * 98) << exact << " of " << checked << " exact";
}

// Every instruction told apart by its fields: the script is exactly the
// edit, every time.
TEST(DiffProperties, DistinctInstructionsGiveExactlyTheEdit) {
    Random random{13};
    for (int round = 0; round < 300; ++round) {
        std::vector<ImageRecord> program = random_program(random, random.below(150), true, 1'000'000);
        for (ImageRecord& r : program) {
            if (!names_target(r.opcode)) {
                r.operands[4] = static_cast<std::int64_t>(random.next() >> 1);
            }
        }
        const std::size_t deleted = static_cast<std::size_t>(random.below(5));
        const std::size_t inserted = static_cast<std::size_t>(random.below(5));
        std::vector<ImageRecord> changed = edited(random, program, deleted, inserted, true, 1'000'000);
        for (ImageRecord& r : changed) {
            if (!names_target(r.opcode) && r.operands[4] == 0) {
                r.operands[4] = static_cast<std::int64_t>(random.next() >> 1);
            }
        }
        const Image old_image(bytes_of(program));
        const Image new_image(bytes_of(changed));
        std::uint64_t count = 0;
        ASSERT_EQ(check_diff(old_image.image, new_image.image, &count), "") << "round " << round;
        EXPECT_EQ(count, program.size() + inserted - changed.size() + inserted) << "round " << round;
    }
}

// An instruction that jumps name, changed in place: it alone changes,
// and the jumps that name it are kept.
TEST(DiffProperties, AChangedInstructionIsOneChange) {
    Random random{23};
    int changed_named = 0;
    for (int round = 0; round < 300; ++round) {
        std::vector<ImageRecord> program = random_program(random, 1 + random.below(150), true, 1'000'000);
        for (ImageRecord& r : program) {
            if (!names_target(r.opcode)) {
                r.operands[4] = static_cast<std::int64_t>(random.next() >> 1);
            }
        }
        const std::size_t at = static_cast<std::size_t>(random.below(program.size()));
        std::vector<ImageRecord> changed = program;
        changed[at].exponent = static_cast<std::uint8_t>(changed[at].exponent ^ 1);
        for (const ImageRecord& r : program) {
            changed_named += names_target(r.opcode) && r.operands[0] == static_cast<std::int64_t>(at) ? 1 : 0;
        }
        const Image old_image(bytes_of(program));
        const Image new_image(bytes_of(changed));
        std::uint64_t count = 0;
        ASSERT_EQ(check_diff(old_image.image, new_image.image, &count), "") << "round " << round;
        EXPECT_EQ(count, 2u) << "round " << round;
    }
    EXPECT_GT(changed_named, 20);
}

// Images that have nothing in common, and images whose targets all moved.
TEST(DiffProperties, UnrelatedAndRenumberedPairsAreSound) {
    Random random{11};
    for (int round = 0; round < 100; ++round) {
        const std::vector<ImageRecord> a = random_program(random, random.below(300), true, 4);
        const std::vector<ImageRecord> b = random_program(random, random.below(300), true, 4);
        const Image old_image(bytes_of(a));
        const Image new_image(bytes_of(b));
        ASSERT_EQ(check_diff(old_image.image, new_image.image), "") << "round " << round;
        ASSERT_EQ(check_diff(new_image.image, old_image.image), "") << "round " << round;
    }
}

// Without jumps and calls, the script is as short as a longest common
// subsequence allows.
TEST(DiffProperties, MinimalWithoutTargets) {
    Random random{3};
    for (int round = 0; round < 600; ++round) {
        const std::uint64_t values = 2 + random.below(3);
        const std::vector<ImageRecord> a = random_program(random, random.below(40), false, values);
        std::vector<ImageRecord> b = round % 2 == 0
                                         ? random_program(random, random.below(40), false, values)
                                         : edited(random, a, static_cast<std::size_t>(random.below(6)),
                                                  static_cast<std::size_t>(random.below(6)), false, values);
        const auto same = [](const ImageRecord& x, const ImageRecord& y) {
            return x.opcode == y.opcode && x.exponent == y.exponent && x.operands == y.operands;
        };
        std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
        for (std::size_t i = a.size(); i-- > 0;) {
            for (std::size_t j = b.size(); j-- > 0;) {
                lcs[i][j] = same(a[i], b[j]) ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
            }
        }
        const Image old_image(bytes_of(a));
        const Image new_image(bytes_of(b));
        std::uint64_t count = 0;
        ASSERT_EQ(check_diff(old_image.image, new_image.image, &count), "") << "round " << round;
        EXPECT_EQ(count, a.size() + b.size() - 2 * lcs[0][0]) << "round " << round;
    }
}

// A region past the search's bound is split on what both sides hold once,
// and what cannot be split is deleted and inserted whole: still sound.
TEST(DiffProperties, PastTheBoundStillSound) {
    Random random{5};
    // Two long programs of few values, far apart: the search gives up.
    std::vector<ImageRecord> a = random_program(random, 6000, false, 3);
    std::vector<ImageRecord> b = random_program(random, 6000, false, 3);
    // A few instructions each holds once, in order, to split on.
    for (std::size_t k = 0; k < 6; ++k) {
        ImageRecord marker;
        marker.opcode = 1;
        marker.operands[0] = 1000 + static_cast<std::int64_t>(k);
        a[1000 * k + 17] = marker;
        b[1000 * k + 503] = marker;
    }
    const Image old_image(bytes_of(a));
    const Image new_image(bytes_of(b));
    ASSERT_EQ(check_diff(old_image.image, new_image.image), "");
    // The markers are kept.
    const Diff diff(old_image, new_image);
    std::size_t count = 0;
    const orvdis_run* runs = orvdis_diff_runs(diff.diff, &count);
    std::size_t kept_markers = 0;
    for (std::size_t r = 0; r < count; ++r) {
        for (std::size_t k = 0; k < 6; ++k) {
            const std::uint64_t at = 1000 * k + 17;
            if (runs[r].kind == ORVDIS_KEPT && runs[r].old_start <= at &&
                at < runs[r].old_start + runs[r].length &&
                runs[r].new_start + (at - runs[r].old_start) == 1000 * k + 503) {
                ++kept_markers;
            }
        }
    }
    EXPECT_EQ(kept_markers, 6u);
}

// A search that passes max_distance gives up on its region, however many
// steps it has left.
TEST(DiffProperties, PastTheDistanceStillSound) {
    Random random{17};
    const Image old_image(bytes_of(random_program(random, 100'000, false, 2)));
    const Image new_image(bytes_of(random_program(random, 100'000, false, 2)));
    EXPECT_EQ(check_diff(old_image.image, new_image.image), "");
}

// An instruction deleted from a long run of equal ones slides along it
// looking for an insertion to meet, as far as it may, and back.
TEST(DiffProperties, ALongRunOfEqualInstructions) {
    std::vector<ImageRecord> dups(200);
    for (ImageRecord& r : dups) {
        r.opcode = 5;
    }
    const Image old_image(bytes_of(dups));
    dups.pop_back();
    const Image new_image(bytes_of(dups));
    std::uint64_t count = 0;
    EXPECT_EQ(check_diff(old_image.image, new_image.image, &count), "");
    EXPECT_EQ(count, 1u);
}

// Once every search together has taken its steps, what is left stays
// deleted and inserted: the ends the images share are kept all the same.
TEST(DiffProperties, SpentSearchesLeaveTheRestUnmatched) {
    Random random{19};
    std::vector<ImageRecord> a = random_program(random, 50, true, 5);
    std::vector<ImageRecord> b = a;
    b[25].opcode = 1;
    b[25].operands = {987654, 0, 0, 0, 0};
    Loaded old_loaded = load_bytes(bytes_of(a));
    Loaded new_loaded = load_bytes(bytes_of(b));
    orvdis::Diff diff;
    ASSERT_TRUE(orvdis::diff_images(old_loaded.image, new_loaded.image, diff, 0));
    std::size_t changed = 0;
    for (std::size_t r = 0; r < diff.run_count; ++r) {
        changed += diff.runs[r].kind == ORVDIS_KEPT ? 0 : static_cast<std::size_t>(diff.runs[r].length);
    }
    EXPECT_FALSE(diff.same);
    EXPECT_GE(changed, 2u);
    EXPECT_EQ(diff.runs[0].kind, ORVDIS_KEPT);
    EXPECT_EQ(diff.runs[diff.run_count - 1].kind, ORVDIS_KEPT);
}

// ---- The text's forms.

const char* const small_old =
    "image 4\nnative 1 0 7 0 0 0 0\nnative 19 0 3 0 0 0 0\nnative 5 0 0 0 0 0 0\n"
    "native 12 0 0 0 0 0 0\n";
const char* const small_new =
    "image 5\nnative 1 0 7 0 0 0 0\nnative 19 0 4 0 0 0 0\nnative 5 0 0 0 0 0 0\n"
    "native 6 0 0 0 0 0 0\nnative 12 0 0 0 0 0 0\n";

TEST(DiffText, ColourWrapsEachLineOfTheUnifiedText) {
    const Image old_image(image_of(small_old));
    const Image new_image(image_of(small_new));
    const Diff diff(old_image, new_image);
    for (const unsigned native : {0u, unsigned{ORVDIS_DIFF_NATIVE}}) {
        const std::string plain = text_of(diff, old_image, new_image, native);
        const std::string coloured = text_of(diff, old_image, new_image, native | ORVDIS_DIFF_COLOR);
        std::string expected;
        std::istringstream in(plain);
        std::string line;
        while (std::getline(in, line)) {
            const char* colour = line.starts_with("---") || line.starts_with("+++") ? "\x1b[1m"
                                 : line.starts_with("@@")                           ? "\x1b[36m"
                                 : line.starts_with("-")                            ? "\x1b[31m"
                                 : line.starts_with("+")                            ? "\x1b[32m"
                                                                                    : nullptr;
            expected += colour != nullptr ? colour + line + "\x1b[0m\n" : line + "\n";
        }
        EXPECT_EQ(first_difference(coloured, expected), "");
    }
}

TEST(DiffText, ContextIsCountedInInstructions) {
    const Image old_image(image_of(small_old));
    const Image new_image(image_of(small_new));
    const Diff diff(old_image, new_image);
    EXPECT_EQ(text_of(diff, old_image, new_image, 0, 0),
              "--- old.ovb (4 instructions)\n"
              "+++ new.ovb (5 instructions)\n"
              "@@ -3,0 +3,1 @@\n"
              "+  [  3] print\n");
    // More context than there are instructions shows them all, once.
    const std::string all = text_of(diff, old_image, new_image, 0, 1000);
    EXPECT_EQ(all, text_of(diff, old_image, new_image, 0, UINT32_MAX));
    EXPECT_NE(all.find("@@ -0,4 +0,5 @@\n   [  0] push 7 2^0\n"), std::string::npos) << all;
}

// ---- The interface's faults.

TEST(DiffApi, NullArgumentsAndFaultHandlesAreRefused) {
    const Image good(image_of(small_old));
    orvdis_image* bad = nullptr;
    EXPECT_EQ(orvdis_load_bytes("ORV2", 4, &bad), ORVDIS_REJECTED);
    orvdis_diff* diff = reinterpret_cast<orvdis_diff*>(&diff);
    EXPECT_EQ(orvdis_diff_images(good.image, good.image, nullptr), ORVDIS_INVALID);
    EXPECT_EQ(orvdis_diff_images(nullptr, good.image, &diff), ORVDIS_INVALID);
    EXPECT_EQ(diff, nullptr);
    diff = reinterpret_cast<orvdis_diff*>(&diff);
    EXPECT_EQ(orvdis_diff_images(good.image, bad, &diff), ORVDIS_INVALID);
    EXPECT_EQ(diff, nullptr);
    orvdis_free(bad);
    orvdis_free_diff(nullptr);
    std::size_t count = 7;
    EXPECT_EQ(orvdis_diff_runs(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(orvdis_diff_runs(nullptr, nullptr), nullptr);
    EXPECT_EQ(orvdis_diff_same(nullptr), 0);
}

TEST(DiffApi, EmitRefusesWhatItCannotWrite) {
    const Image old_image(image_of(small_old));
    const Image new_image(image_of(small_new));
    const Diff diff(old_image, new_image);
    std::string text;
    const auto emit = [&](const orvdis_diff* d, const Image& a, const Image& b, const char* old_name,
                          const char* new_name, unsigned flags, orvdis_sink sink) {
        return orvdis_emit_diff(d, a.image, b.image, old_name, new_name, 3, flags, sink, &text);
    };
    EXPECT_EQ(emit(nullptr, old_image, new_image, "a", "b", 0, append), EINVAL);
    EXPECT_EQ(emit(diff.diff, old_image, new_image, nullptr, "b", 0, append), EINVAL);
    EXPECT_EQ(emit(diff.diff, old_image, new_image, "a", nullptr, 0, append), EINVAL);
    EXPECT_EQ(emit(diff.diff, old_image, new_image, "a", "b", 0, nullptr), EINVAL);
    EXPECT_EQ(emit(diff.diff, old_image, new_image, "a", "b", 4, append), EINVAL);
    // Images that are not the diff's, by their counts.
    EXPECT_EQ(emit(diff.diff, new_image, new_image, "a", "b", 0, append), EINVAL);
    EXPECT_EQ(emit(diff.diff, old_image, old_image, "a", "b", 0, append), EINVAL);
    EXPECT_EQ(orvdis_emit_diff(diff.diff, nullptr, new_image.image, "a", "b", 3, 0, append, &text), EINVAL);
    EXPECT_EQ(orvdis_emit_diff(diff.diff, old_image.image, nullptr, "a", "b", 3, 0, append, &text), EINVAL);
    EXPECT_EQ(text, "");
    // The same images: nothing at all, and the sink is never called.
    const Diff same(old_image, old_image);
    EXPECT_EQ(orvdis_diff_same(same.diff), 1);
    EXPECT_EQ(orvdis_emit_diff(same.diff, old_image.image, old_image.image, "a", "b", 3, 0, nullptr, &text),
              EINVAL);
    EXPECT_EQ(orvdis_emit_diff(
                  same.diff, old_image.image, old_image.image, "a", "b", 3, 0,
                  [](void*, const char*, std::size_t) { return EPIPE; }, nullptr),
              0);
}

struct Refusing {
    int refuse_at = 0;  // the block refused, from 1
    int calls = 0;
    std::string text;
};

int take_until(void* context, const char* bytes, std::size_t size) {
    Refusing& taken = *static_cast<Refusing*>(context);
    if (++taken.calls == taken.refuse_at) {
        return EPIPE;
    }
    taken.text.append(bytes, size);
    return 0;
}

// A text of several blocks: a refused block ends it, with that error, and
// what the sink took is a prefix of the whole text.
TEST(DiffApi, ARefusingSinkEndsTheText) {
    const Image old_image(image_of("image 0\n"));
    Random random{9};
    const Image new_image(bytes_of(random_program(random, 20'000, true, 100)));
    const Diff diff(old_image, new_image);
    Refusing whole;
    ASSERT_EQ(
        orvdis_emit_diff(diff.diff, old_image.image, new_image.image, "a", "b", 3, 0, take_until, &whole), 0);
    ASSERT_GT(whole.calls, 2);
    for (int refuse_at = 1; refuse_at <= whole.calls; ++refuse_at) {
        Refusing refused{refuse_at, 0, {}};
        EXPECT_EQ(orvdis_emit_diff(diff.diff, old_image.image, new_image.image, "a", "b", 3, 0, take_until,
                                   &refused),
                  EPIPE);
        EXPECT_EQ(refused.calls, refuse_at);
        EXPECT_EQ(whole.text.compare(0, refused.text.size(), refused.text), 0);
        EXPECT_LT(refused.text.size(), whole.text.size());
    }
}

// The address space this process holds now, in bytes.
unsigned long long address_space() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
}

// Every allocation of a diff made to fail in turn, on a pair that takes
// every path of the search (splitting, regions stacked past the first, a
// trace that grows, a check that drops): each failure is a fault with no
// diff, and the first run that none fails is the diff.
TEST(DiffApi, EachAllocationThatFailsIsAFault) {
    Random random{5};
    std::vector<ImageRecord> a = random_program(random, 3000, false, 3);
    std::vector<ImageRecord> b = random_program(random, 3000, false, 3);
    for (std::size_t k = 0; k < 6; ++k) {
        ImageRecord marker;
        marker.opcode = 1;
        marker.operands[0] = 1000 + static_cast<std::int64_t>(k);
        a[500 * k + 17] = marker;
        b[500 * k + 203] = marker;
    }
    // The end the same on both sides but for a push that eight jumps lead
    // to, one after the other, the last named by a ninth as well, the
    // second by five more: the check drops the last, then two at once,
    // and past its passes over the targets, six at once by who names whom.
    for (std::size_t j = 2970; j < 3000; ++j) {
        a[j] = ImageRecord{};
        a[j].opcode = 1;
        a[j].operands[0] = 5000 + static_cast<std::int64_t>(j);
    }
    for (std::size_t k = 0; k < 8; ++k) {
        a[2986 + k].opcode = orvdis::opcode_of("jump");
        a[2986 + k].operands[0] = static_cast<std::int64_t>(2987 + k);
    }
    a[2985].opcode = orvdis::opcode_of("jump");
    a[2985].operands[0] = 2993;
    for (std::size_t k = 0; k < 5; ++k) {
        a[2975 + k].opcode = orvdis::opcode_of("jump");
        a[2975 + k].operands[0] = 2987;
    }
    std::copy(a.begin() + 2970, a.end(), b.begin() + 2970);
    b[2994].operands[0] = 1;
    // One of the five changed too: unmatched before who names whom reaches it.
    b[2975].opcode = 6;
    const Image old_image(bytes_of(a));
    const Image new_image(bytes_of(b));
    int failures = 0;
    for (int allocation = 0;; ++allocation) {
        ASSERT_LT(allocation, 10'000) << "the diff never succeeded";
        orvdis_diff* diff = nullptr;
        nothrow_news_before_failure = allocation;
        const int status = orvdis_diff_images(old_image.image, new_image.image, &diff);
        const bool all_taken = nothrow_news_before_failure.load() >= 0;
        nothrow_news_before_failure = -1;
        if (all_taken) {
            EXPECT_EQ(status, ORVDIS_OK);
            orvdis_free_diff(diff);
            break;
        }
        EXPECT_EQ(status, ORVDIS_FAULT) << "allocation " << allocation;
        EXPECT_EQ(diff, nullptr);
        ++failures;
    }
    EXPECT_GT(failures, 20);
}

// Arrays of a huge page and more come from pages of their own, refused by
// a limit on the address space just above what is held.
TEST(DiffApi, NoMemoryForLargeArraysIsAFault) {
    if (sanitized || under_emulator()) {
        GTEST_SKIP() << "a sanitizer's or an emulator's own mappings make the limit meaningless";
    }
    Random random{6};
    const Image old_image(bytes_of(random_program(random, 600'000, true, 50)));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    const rlimit tight{address_space() + 64 * 1024, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    orvdis_diff* diff = nullptr;
    const int status = orvdis_diff_images(old_image.image, old_image.image, &diff);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_EQ(status, ORVDIS_FAULT);
    EXPECT_EQ(diff, nullptr);
}

// The text's block, refused by a limit on the address space just above
// what is held: ENOMEM before the sink sees anything.
TEST(DiffApi, NoMemoryForTheTextsBlock) {
    if (sanitized || under_emulator()) {
        GTEST_SKIP() << "a sanitizer's or an emulator's own mappings make the limit meaningless";
    }
    Random random{4};
    const Image old_image(bytes_of(random_program(random, 5000, true, 50)));
    const Image new_image(bytes_of(random_program(random, 5000, true, 50)));
    const Diff diff(old_image, new_image);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &before), 0);
    const rlimit tight{address_space() + 16 * 1024, before.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    std::string text;
    const int error =
        orvdis_emit_diff(diff.diff, old_image.image, new_image.image, "a", "b", 3, 0, append, &text);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &before), 0);
    EXPECT_EQ(error, ENOMEM);
    EXPECT_EQ(text, "");
}

}  // namespace
