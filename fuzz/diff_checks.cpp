/*
 * Checks a diff by working out from the two images what it must say and comparing that with its
 * runs, its verdict and its text. The runs are checked for shape first, which also gives the match
 * of each kept instruction; the later steps index by those matches and are skipped once a fault is
 * found. Kept instructions are then compared field by field, with targets mapped through the runs,
 * and the number of changed instructions is held against the verdict and the lines of both text
 * forms. The fuzz input is cut in two to make the pair.
 */
#include "diff_checks.hpp"

#include <orvdis/orvdis.h>

#include <cerrno>
#include <string_view>
#include <vector>

namespace {

int append(void* context, const char* bytes, std::size_t size) {
    static_cast<std::string*>(context)->append(bytes, size);
    return 0;
}

// The status is dropped, so the caller compares whatever text was taken. Equal text from both
// images is the measure that the diff's verdict is held to.
std::string native_text(const orvdis_image* image) {
    std::string text;
    static_cast<void>(orvdis_emit_native(image, append, &text));
    return text;
}

struct Record {
    std::uint8_t opcode = 0;
    std::uint8_t exponent = 0;
    std::int64_t operands[ORVDIS_OPERAND_SLOTS] = {};
};

// The statuses are dropped because j must be below the count. check_diff keeps to that: it passes
// an old index below n and a match from runs that were found to end at m.
Record record(const orvdis_image* image, std::uint64_t j) {
    Record r;
    static_cast<void>(orvdis_opcode(image, j, &r.opcode));
    static_cast<void>(orvdis_exponent(image, j, &r.exponent));
    static_cast<void>(orvdis_operands(image, j, r.operands));
    return r;
}

// Whether a record names a place in an image of `count`, an instruction
// or the end (count itself): the library says which opcodes name one in
// operand 0.
bool inside(const Record& r, std::uint64_t count) {
    return orvdis_names_target(r.opcode) != 0 && r.operands[0] >= 0 &&
           static_cast<std::uint64_t>(r.operands[0]) <= count;
}

// Where the script takes each old place, which a kept instruction's
// target is mapped through when the script is applied: a kept
// instruction to its match, the end to the end, and where a run of
// deletions meets a run of insertions the k-th deleted to the k-th
// inserted, for k below the shorter run's length. UINT64_MAX: nowhere.
std::vector<std::uint64_t> correspondence(const orvdis_run* runs, std::size_t count,
                                          const std::vector<std::uint64_t>& match, std::uint64_t m) {
    // The table has one entry more than OLD has instructions: index n stands for the end, so a
    // jump to just past the last instruction can be mapped as well.
    std::vector<std::uint64_t> to = match;
    to.push_back(m);
    for (std::size_t r = 0; r + 1 < count; ++r) {
        // With old 5 to 7 deleted and new 5 to 6 inserted, 5 goes to 5 and 6 to 6, while 7 keeps
        // UINT64_MAX as it has no partner.
        if (runs[r].kind == ORVDIS_DELETED && runs[r + 1].kind == ORVDIS_INSERTED) {
            for (std::uint64_t k = 0; k < runs[r].length && k < runs[r + 1].length; ++k) {
                to[static_cast<std::size_t>(runs[r].old_start + k)] = runs[r + 1].new_start + k;
            }
        }
    }
    return to;
}

std::string where(const char* what, std::uint64_t i, std::uint64_t j) {
    return std::string(what) + " (old " + std::to_string(i) + ", new " + std::to_string(j) + ")";
}

// The runs, checked for their shape; the match of each kept old
// instruction into `match` (UINT64_MAX for a deleted one).
std::string check_runs(const orvdis_run* runs, std::size_t count, std::uint64_t n, std::uint64_t m,
                       std::vector<std::uint64_t>& match, std::uint64_t& changed) {
    // i and j are the places in OLD and NEW that the runs have reached. A kept run moves both, a
    // deletion only i and an insertion only j, so each run's two starts can be foretold from the
    // runs before it.
    std::uint64_t i = 0;
    std::uint64_t j = 0;
    changed = 0;
    match.assign(static_cast<std::size_t>(n), UINT64_MAX);
    for (std::size_t r = 0; r < count; ++r) {
        const orvdis_run& run = runs[r];
        if (run.old_start != i || run.new_start != j || run.length == 0) {
            return where("a run does not start where the one before ended, or is empty", i, j);
        }
        // Two neighbours of one kind should have been a single run. An insertion directly before a
        // deletion is refused because correspondence pairs the two only in the other order; with a
        // kept run between them either order is fine.
        if (r > 0 && (runs[r - 1].kind == run.kind ||
                      (runs[r - 1].kind == ORVDIS_INSERTED && run.kind == ORVDIS_DELETED))) {
            return where("runs are not maximal, or an insertion comes before a deletion", i, j);
        }
        if (run.kind == ORVDIS_KEPT) {
            for (std::uint64_t k = 0; k < run.length; ++k) {
                match[static_cast<std::size_t>(i + k)] = j + k;
            }
            i += run.length;
            j += run.length;
        } else if (run.kind == ORVDIS_DELETED) {
            i += run.length;
            changed += run.length;
        } else if (run.kind == ORVDIS_INSERTED) {
            j += run.length;
            changed += run.length;
        } else {
            return where("a run of no kind", i, j);
        }
        if (i > n || j > m) {
            return where("the runs go past an image's end", i, j);
        }
    }
    // Since each run starts where the last one ended, reaching both counts shows that nothing was
    // left out. Two empty images pass with no runs at all.
    if (i != n || j != m) {
        return where("the runs end before the images do", i, j);
    }
    return {};
}

}  // namespace

std::string check_diff(const orvdis_image* old_image, const orvdis_image* new_image, std::uint64_t* changed) {
    orvdis_diff* diff = nullptr;
    const int status = orvdis_diff_images(old_image, new_image, &diff);
    if (status != ORVDIS_OK || diff == nullptr) {
        return "the diff failed: " + std::string(orvdis_status_text(status));
    }
    const std::uint64_t n = orvdis_count(old_image);
    const std::uint64_t m = orvdis_count(new_image);
    std::size_t count = 0;
    const orvdis_run* const runs = orvdis_diff_runs(diff, &count);
    std::vector<std::uint64_t> match;
    std::uint64_t changes = 0;
    std::string fault = check_runs(runs, count, n, m, match, changes);
    // correspondence indexes by the runs' own starts and lengths, so it is called only for runs
    // that passed check_runs.
    const std::vector<std::uint64_t> to =
        fault.empty() ? correspondence(runs, count, match, m) : std::vector<std::uint64_t>{};
    for (std::uint64_t i = 0; i < n && fault.empty(); ++i) {
        if (match[static_cast<std::size_t>(i)] == UINT64_MAX) {
            continue;
        }
        const Record a = record(old_image, i);
        const Record b = record(new_image, match[static_cast<std::size_t>(i)]);
        bool same = a.opcode == b.opcode && a.exponent == b.exponent;
        // Operand 0 is left out here because it may be a target, which can change its number and
        // still name the same instruction.
        for (std::size_t slot = 1; slot < ORVDIS_OPERAND_SLOTS; ++slot) {
            same = same && a.operands[slot] == b.operands[slot];
        }
        // If one instruction is inserted at the front, an old jump to 2 must be a jump to 3 in
        // NEW. A target with no counterpart maps to UINT64_MAX, which no operand within NEW can
        // equal, so an instruction naming it cannot count as kept.
        if (inside(a, n)) {
            const std::uint64_t t = to[static_cast<std::size_t>(a.operands[0])];
            same = same && inside(b, m) && static_cast<std::uint64_t>(b.operands[0]) == t;
        } else {
            // An operand that names no place in OLD must keep its value and must name none in NEW
            // either. A jump to 7 in an image of 3 is not the same instruction in an image of 10,
            // where 7 exists.
            same = same && !inside(b, m) && a.operands[0] == b.operands[0];
        }
        if (!same) {
            fault = where("a kept instruction is not the new one", i, match[static_cast<std::size_t>(i)]);
        }
    }
    if (fault.empty() &&
        (orvdis_diff_same(diff) == 1) != (native_text(old_image) == native_text(new_image))) {
        fault = "the diff says same, or different, where the native listings say otherwise";
    }
    if (fault.empty() && (orvdis_diff_same(diff) == 1) != (changes == 0)) {
        fault = "the diff says same with changes, or different without";
    }
    // Both text forms must show the same number of changed lines. The context of 3 asks for
    // unchanged lines too, which carry no sign and are not counted.
    for (const unsigned flags : {0u, unsigned{ORVDIS_DIFF_NATIVE}}) {
        std::string text;
        if (!fault.empty()) {
            break;
        }
        if (orvdis_emit_diff(diff, old_image, new_image, "old", "new", 3, flags, append, &text) != 0) {
            fault = "the text was not written";
            break;
        }
        std::uint64_t lines = 0;
        std::string_view rest = text;
        const std::string_view mark = flags != 0 ? "[" : "  [";
        while (!rest.empty()) {
            const std::size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // A sign alone is not enough: the text after it must begin as an instruction line of
            // this form does, so other lines that start with a sign are left out. One replaced
            // instruction gives two lines, a deletion and an insertion, and counts as two changes.
            if ((line.starts_with('-') || line.starts_with('+')) && line.substr(1).starts_with(mark)) {
                ++lines;
            }
            rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        }
        if (lines != changes) {
            fault = "the text has " + std::to_string(lines) + " changed lines for " +
                    std::to_string(changes) + " changed instructions";
        }
    }
    // Past the first status check nothing returns early, so the diff is freed here on each path.
    orvdis_free_diff(diff);
    if (changed != nullptr) {
        *changed = changes;
    }
    return fault;
}

std::string check_diff_input(const std::uint8_t* data, std::size_t size) {
    if (size < 4) {
        return {};
    }
    const std::uint32_t split = std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 |
                                std::uint32_t{data[2]} << 16 | std::uint32_t{data[3]} << 24;
    const std::size_t rest = size - 4;
    // The modulus is one more than the bytes left, so OLD may get none of them or all of them.
    // With 10 bytes left and a split of 25, 25 % 11 gives OLD 3 bytes and NEW 7.
    const std::size_t old_size = rest == 0 ? 0 : split % (rest + 1);
    orvdis_image* old_image = nullptr;
    orvdis_image* new_image = nullptr;
    const int old_status = orvdis_load_bytes(data + 4, old_size, &old_image);
    const int new_status = orvdis_load_bytes(data + 4 + old_size, rest - old_size, &new_image);
    std::string fault;
    if (old_status == ORVDIS_OK && new_status == ORVDIS_OK) {
        fault = check_diff(old_image, new_image);
    } else {
        // If either image failed to load, the diff must be refused with ORVDIS_INVALID and must
        // leave the pointer null.
        orvdis_diff* diff = nullptr;
        if (orvdis_diff_images(old_image, new_image, &diff) != ORVDIS_INVALID || diff != nullptr) {
            fault = "a diff of an image that did not load was not refused";
        }
    }
    orvdis_free(old_image);
    orvdis_free(new_image);
    return fault;
}
