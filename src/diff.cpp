// The edit script between two images. Instructions are first matched on
// what they are, wherever they stand: a key of their fields with a jump's
// target left out, their label flag and what their target is. The key
// sequences are aligned (common ends, then Myers' O(ND) search, split on
// keys unique to both sides where that passes its bound), the gaps between
// matches aligned again on the fields alone, and every match then checked
// exactly: a jump is kept only when its target's match is its new target,
// and dropping a match drops those of the jumps that name it, to a
// fixpoint.
#include "diff.hpp"

#include <algorithm>
#include <cstdint>

#include "opcodes.hpp"

namespace orvdis {
namespace {

constexpr std::uint32_t unmatched = UINT32_MAX;

// Hashes made for equality alone: each fold is one to one in the value
// folded in, and spreads what came before over every bit, so that values
// that differ only now and then collide. A collision costs only the
// quality of the script, never its truth, as every match is checked.
constexpr std::uint64_t golden = 0x9e3779b97f4a7c15;

constexpr std::uint64_t fold(std::uint64_t hash, std::uint64_t value) {
    hash = (hash ^ value) * golden;
    return hash ^ (hash >> 29);
}

// Kept in 32 bits: a million instructions a side meet another's hash by
// chance about once in a few thousand diffs, and the arrays take half the
// memory, which is most of a diff's time to fill.
using Hash = std::uint32_t;

constexpr Hash kept_bits(std::uint64_t hash) {
    return static_cast<Hash>(hash ^ (hash >> 32));
}

// Where an instruction's target is a place in its image: an instruction,
// or its end (the count, where compilers send "past the last one"), which
// stands for the other image's end.
bool names_inside(const Image& image, std::size_t j) {
    const std::int64_t t = image.operands[j][0];
    return opcode_info(image.opcode[j]).names_target && t >= 0 &&
           static_cast<std::uint64_t>(t) <= image.count;
}

// The base hash of an image's end, as a target.
constexpr Hash end_base = 0x5bd1e995;

// What an instruction is apart from where its target lies: operand 0
// stands in only when it is not a target inside the image. Most
// instructions leave slots 1 to 4 zero, which one fold then says.
Hash base_of(const Image& image, std::size_t j) {
    const Operands& operands = image.operands[j];
    const bool inside = names_inside(image, j);
    std::uint64_t hash = fold(golden, std::uint64_t{image.opcode[j]} | std::uint64_t{image.exponent[j]} << 8 |
                                          std::uint64_t{inside} << 16);
    hash = fold(hash, inside ? 0 : static_cast<std::uint64_t>(operands[0]));
    if ((operands[1] | operands[2] | operands[3] | operands[4]) == 0) {
        return kept_bits(fold(hash, 1));
    }
    for (std::size_t slot = 1; slot < operand_slots; ++slot) {
        hash = fold(hash, static_cast<std::uint64_t>(operands[slot]));
    }
    return kept_bits(hash);
}

// One image's side of the matching. Indexed by instruction, and base,
// key and match one past them too: the image's end, whose match is the
// other image's end, so that a target there needs no case of its own.
struct Side {
    const Image* image = nullptr;
    Array<Hash> base;
    Array<Hash> key;
    Array<std::uint32_t> match;   // the other side's index, or unmatched
    Array<std::uint32_t> target;  // the target inside the image or its end, or none

    static constexpr std::uint32_t none = UINT32_MAX;

    [[nodiscard]] bool take(const Image& of, std::size_t other_count) noexcept {
        image = &of;
        if (!base.take(of.count + 1) || !key.take(of.count + 1) || !match.take(of.count + 1) ||
            !target.take(of.count)) {
            return false;
        }
        match[of.count] = static_cast<std::uint32_t>(other_count);
        base[of.count] = end_base;
        // One pass over the records, whose operands take most of the
        // image, that also marks every instruction unmatched; the passes
        // after it read the targets here.
        for (std::size_t j = 0; j < of.count; ++j) {
            base[j] = base_of(of, j);
            target[j] = names_inside(of, j) ? static_cast<std::uint32_t>(of.operands[j][0]) : none;
            match[j] = unmatched;
        }
        // The key adds the label flag and what the target is.
        for (std::size_t j = 0; j < of.count; ++j) {
            const std::uint64_t hash = fold(base[j], of.labels[j] ? 1 : 2);
            key[j] = kept_bits(target[j] != none ? fold(hash, base[target[j]]) : hash);
        }
        return true;
    }
};

// Old instructions [a, a_end) against new ones [b, b_end).
struct Region {
    std::size_t a;
    std::size_t a_end;
    std::size_t b;
    std::size_t b_end;
};

struct Keyed {
    Hash key;
    std::uint32_t at;  // within its region

    bool operator<(const Keyed& other) const { return key != other.key ? key < other.key : at < other.at; }
};

struct Pair {
    std::uint32_t a;
    std::uint32_t b;
};

// Aligns regions of two sequences of hashes, recording what it matches in
// the sides. Its scratch memory is kept from one region to the next.
class Aligner {
public:
    Aligner(Side& old_side, Side& new_side, std::size_t budget) noexcept
        : old_(old_side), new_(new_side), budget_(budget) {}

    // Aligns `a` against `b` in the region. False when memory runs out.
    [[nodiscard]] bool align(const Hash* a, const Hash* b, const Region& region) noexcept {
        a_ = a;
        b_ = b;
        std::size_t stacked = 0;
        if (!regions_.reserve(1, 0)) {
            return false;
        }
        regions_[stacked++] = region;
        while (stacked != 0) {
            Region r = regions_[--stacked];
            while (r.a < r.a_end && r.b < r.b_end && a_[r.a] == b_[r.b]) {
                keep(r.a++, r.b++);
            }
            while (r.a < r.a_end && r.b < r.b_end && a_[r.a_end - 1] == b_[r.b_end - 1]) {
                keep(--r.a_end, --r.b_end);
            }
            if (r.a == r.a_end || r.b == r.b_end || spent_ >= budget_) {
                continue;
            }
            bool found = false;
            if (!search(r, found)) {
                return false;
            }
            if (!found && !split(r, stacked)) {
                return false;
            }
        }
        return true;
    }

    // How many matches it has made.
    [[nodiscard]] std::size_t kept() const noexcept { return kept_; }

private:
    void keep(std::size_t i, std::size_t j) noexcept {
        ++kept_;
        old_.match[i] = static_cast<std::uint32_t>(j);
        new_.match[j] = static_cast<std::uint32_t>(i);
    }

    // Myers' greedy search for the fewest deletions and insertions, with
    // the furthest point of every diagonal k (x - y, from -d to d in steps
    // of 2) kept for each distance d, to trace the path back. A diagonal
    // that no path of d steps enters inside the region holds -1.
    [[nodiscard]] bool search(const Region& r, bool& found) noexcept {
        const auto n = static_cast<std::int64_t>(r.a_end - r.a);
        const auto m = static_cast<std::int64_t>(r.b_end - r.b);
        const Hash* const a = a_ + r.a;
        const Hash* const b = b_ + r.b;
        const std::size_t limit =
            std::min(region_steps * static_cast<std::size_t>(n + m) + region_spare, budget_ - spent_);
        std::size_t steps = 0;
        for (std::int64_t d = 0; d <= static_cast<std::int64_t>(max_distance) && steps <= limit; ++d) {
            const auto row = static_cast<std::size_t>(d * (d + 1) / 2);
            if (!trace_.reserve(row + static_cast<std::size_t>(d) + 1, row)) {
                return false;
            }
            std::int32_t* const now = trace_.data() + row;
            const std::int32_t* const before = now - d;
            for (std::int64_t k = -d; k <= d; k += 2) {
                std::int64_t x = d == 0 ? 0 : entry(before, d, k, n, m).x;
                if (x >= 0) {
                    const std::int64_t start = x;
                    while (x < n && x - k < m && a[x] == b[x - k]) {
                        ++x;
                    }
                    steps += static_cast<std::size_t>(x - start);
                    if (x == n && x - k == m) {
                        spent_ += steps;
                        trace_back(r, d, k);
                        found = true;
                        return true;
                    }
                }
                now[(k + d) / 2] = static_cast<std::int32_t>(x);
                ++steps;
            }
        }
        spent_ += steps;
        return true;
    }

    struct Entry {
        std::int64_t x;     // where the path enters the diagonal; -1: nowhere
        std::int64_t from;  // the diagonal it comes from
    };

    // Where a path of d steps enters diagonal k: down from diagonal k + 1
    // (an insertion) or right from k - 1 (a deletion), whichever goes
    // further and stays inside the region.
    static Entry entry(const std::int32_t* before, std::int64_t d, std::int64_t k, std::int64_t n,
                       std::int64_t m) noexcept {
        std::int64_t down = -1;
        std::int64_t right = -1;
        if (k + 1 <= d - 1) {
            down = before[(k + 1 + d - 1) / 2];
            down = down - k <= m ? down : -1;
        }
        if (k - 1 >= -(d - 1)) {
            right = before[(k - 1 + d - 1) / 2];
            right = right >= 0 && right < n ? right + 1 : -1;
        }
        return down >= right ? Entry{down, k + 1} : Entry{right, k - 1};
    }

    // Records the snakes of the path that reached the region's end on
    // diagonal k after d steps, from the end back.
    void trace_back(const Region& r, std::int64_t d, std::int64_t k) noexcept {
        const auto n = static_cast<std::int64_t>(r.a_end - r.a);
        const auto m = static_cast<std::int64_t>(r.b_end - r.b);
        std::int64_t x = n;
        for (; d >= 0; --d) {
            const std::int32_t* const before = trace_.data() + static_cast<std::size_t>(d * (d + 1) / 2) - d;
            const Entry in = d == 0 ? Entry{0, 0} : entry(before, d, k, n, m);
            for (std::int64_t at = in.x; at < x; ++at) {
                keep(r.a + static_cast<std::size_t>(at), r.b + static_cast<std::size_t>(at - k));
            }
            if (d > 0) {
                x = before[(in.from + d - 1) / 2];
            }
            k = in.from;
        }
    }

    // Splits a region on the hashes found exactly once on each side, the
    // longest run of them in the same order on both (patience), and
    // stacks the regions between them. None found: the region stays
    // unmatched.
    [[nodiscard]] bool split(const Region& r, std::size_t& stacked) noexcept {
        const std::size_t n = r.a_end - r.a;
        const std::size_t m = r.b_end - r.b;
        spent_ += n + m;
        if (!sorted_a_.reserve(n, 0) || !sorted_b_.reserve(m, 0)) {
            return false;
        }
        for (std::size_t i = 0; i < n; ++i) {
            sorted_a_[i] = {a_[r.a + i], static_cast<std::uint32_t>(i)};
        }
        for (std::size_t j = 0; j < m; ++j) {
            sorted_b_[j] = {b_[r.b + j], static_cast<std::uint32_t>(j)};
        }
        std::sort(sorted_a_.data(), sorted_a_.data() + n);
        std::sort(sorted_b_.data(), sorted_b_.data() + m);
        const auto unique = [](const Keyed* sorted, std::size_t size, std::size_t at) {
            return (at == 0 || sorted[at - 1].key != sorted[at].key) &&
                   (at + 1 == size || sorted[at + 1].key != sorted[at].key);
        };
        std::size_t pairs = 0;
        if (!pairs_.reserve(std::min(n, m), 0)) {
            return false;
        }
        for (std::size_t i = 0, j = 0; i < n && j < m;) {
            const Hash key_a = sorted_a_[i].key;
            const Hash key_b = sorted_b_[j].key;
            if (key_a == key_b && unique(sorted_a_.data(), n, i) && unique(sorted_b_.data(), m, j)) {
                pairs_[pairs++] = {sorted_a_[i].at, sorted_b_[j].at};
            }
            i += key_a <= key_b ? 1 : 0;
            j += key_b <= key_a ? 1 : 0;
        }
        if (pairs == 0) {
            return true;
        }
        std::sort(pairs_.data(), pairs_.data() + pairs,
                  [](const Pair& x, const Pair& y) { return x.a < y.a; });
        // Patience: tails[l] is the pair that ends the best increasing run
        // of length l + 1 found so far; each pair links to the one before.
        if (!tails_.reserve(pairs, 0) || !links_.reserve(pairs, 0)) {
            return false;
        }
        std::size_t longest = 0;
        for (std::size_t p = 0; p < pairs; ++p) {
            std::uint32_t* const at =
                std::lower_bound(tails_.data(), tails_.data() + longest, pairs_[p].b,
                                 [&](std::uint32_t tail, std::uint32_t b) { return pairs_[tail].b < b; });
            const auto length = static_cast<std::size_t>(at - tails_.data());
            links_[p] = length == 0 ? unmatched : tails_[length - 1];
            tails_[length] = static_cast<std::uint32_t>(p);
            longest = std::max(longest, length + 1);
        }
        if (!regions_.reserve(stacked + longest + 1, stacked)) {
            return false;
        }
        // From the last anchor back: each closes the region after it.
        std::size_t a_end = r.a_end;
        std::size_t b_end = r.b_end;
        for (std::uint32_t p = tails_[longest - 1]; p != unmatched; p = links_[p]) {
            const std::size_t i = r.a + pairs_[p].a;
            const std::size_t j = r.b + pairs_[p].b;
            keep(i, j);
            regions_[stacked++] = {i + 1, a_end, j + 1, b_end};
            a_end = i;
            b_end = j;
        }
        regions_[stacked++] = {r.a, a_end, r.b, b_end};
        return true;
    }

    Side& old_;
    Side& new_;
    const Hash* a_ = nullptr;
    const Hash* b_ = nullptr;
    std::size_t budget_;
    std::size_t spent_ = 0;
    std::size_t kept_ = 0;
    Array<Region> regions_;
    Array<std::int32_t> trace_;
    Array<Keyed> sorted_a_;
    Array<Keyed> sorted_b_;
    Array<Pair> pairs_;
    Array<std::uint32_t> tails_;
    Array<std::uint32_t> links_;
};

// Runs of one side's unmatched instructions, slid along instructions of
// the same key (as diff slides a hunk along equal lines) until they meet
// unmatched instructions of the other side, when that is near: an
// instruction whose label came or went is then in the gap with its new
// self, whatever way the search took among its equal neighbours. A slide
// keeps the number of matches; one that meets nothing is undone.
class Slider {
public:
    Slider(Side& from, Side& to) noexcept : from_(from), to_(to) {}

    void slide_all() noexcept {
        const std::size_t n = from_.image->count;
        for (std::size_t a = 0; a < n;) {
            if (from_.match[a] != unmatched) {
                ++a;
                continue;
            }
            std::size_t b = a;
            while (b < n && from_.match[b] == unmatched) {
                ++b;
            }
            if (!meets(a, b) && !slide(a, b, true)) {
                static_cast<void>(slide(a, b, false));
            }
            a = b;
        }
    }

private:
    static constexpr std::size_t reach = 64;

    // Whether the run [a, b) has unmatched instructions of the other side
    // beside it: between the partners of its neighbours.
    [[nodiscard]] bool meets(std::size_t a, std::size_t b) const noexcept {
        const std::size_t low = a == 0 ? 0 : from_.match[a - 1] + std::size_t{1};
        const std::size_t high = b == from_.image->count ? to_.image->count : from_.match[b];
        return low < high;
    }

    // Not const, though the arrays' pointers would allow it: it changes
    // the match.
    // NOLINTNEXTLINE(readability-make-member-function-const)
    void move(std::size_t from_index, std::size_t to_index) noexcept {
        const std::uint32_t partner = from_.match[from_index];
        from_.match[from_index] = unmatched;
        from_.match[to_index] = partner;
        to_.match[partner] = static_cast<std::uint32_t>(to_index);
    }

    // Slides [a, b) up (or down) one instruction at a time; true, with the
    // run where it met the other side's, or false, with it back in place.
    [[nodiscard]] bool slide(std::size_t a, std::size_t b, bool up) noexcept {
        const std::size_t n = from_.image->count;
        std::size_t steps = 0;
        while (steps < reach) {
            // The neighbour it slides past must be matched, and alike the
            // end of the run that takes its place. (Unsigned: a - 1 of 0
            // wraps, and is not read.)
            const std::size_t past = up ? a - 1 : b;
            const std::size_t end = up ? b - 1 : a;
            if ((up ? a == 0 : b == n) || from_.match[past] == unmatched ||
                from_.key[past] != from_.key[end]) {
                break;
            }
            if (up) {
                move(--a, --b);
            } else {
                move(b++, a++);
            }
            ++steps;
            if (meets(a, b)) {
                return true;
            }
        }
        for (; steps != 0; --steps) {
            if (up) {
                move(b++, a++);
            } else {
                move(--a, --b);
            }
        }
        return false;
    }

    Side& from_;
    Side& to_;
};

// The keys of the second pass, for the instructions [from, to) of a
// side: the fields, and for a target inside the image the new
// instruction it is (on the old side, its match), or that it has none
// yet. An instruction whose label came or went then pairs up with its new
// self, and of two alike that name different instructions, the one whose
// target agrees.
void resolve_keys(Side& side, bool old, std::size_t from, std::size_t to) noexcept {
    constexpr std::uint64_t no_match = UINT64_MAX;
    for (std::size_t j = from; j < to; ++j) {
        Hash key = side.base[j];
        if (side.target[j] != Side::none) {
            const std::uint32_t t = side.target[j];
            const std::uint32_t match = side.match[t];
            key = kept_bits(fold(key, match == unmatched ? no_match : old ? match : t));
        }
        side.key[j] = key;
    }
}

// The second pass: each gap between matches, old instructions against new
// ones, aligned on the resolved keys.
[[nodiscard]] bool align_gaps(Aligner& aligner, Side& old_side, Side& new_side) noexcept {
    const std::size_t n = old_side.image->count;
    const std::size_t m = new_side.image->count;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        if (i < n && old_side.match[i] != unmatched) {
            j = old_side.match[i] + std::size_t{1};
            ++i;
            continue;
        }
        const Region gap_start{i, i, j, j};
        Region gap = gap_start;
        while (gap.a_end < n && old_side.match[gap.a_end] == unmatched) {
            ++gap.a_end;
        }
        while (gap.b_end < m && new_side.match[gap.b_end] == unmatched) {
            ++gap.b_end;
        }
        if (gap.a != gap.a_end && gap.b != gap.b_end) {
            resolve_keys(old_side, true, gap.a, gap.a_end);
            resolve_keys(new_side, false, gap.b, gap.b_end);
            // Coverage: a gap lies within a region of the first pass, whose
            // search has already taken the scratch memory it needs.
            if (!aligner.align(old_side.key.data(), new_side.key.data(), gap)) {  // GCOVR_EXCL_BR_LINE
                return false;                                                     // GCOVR_EXCL_LINE
            }
        }
        i = gap.a_end;
        j = gap.b_end;
    }
    return true;
}

// Whether old instruction i is new instruction j, its target compared
// through `to`, the new place of each old one and of the end (the match,
// or the correspondence of the script). Matched instructions have equal
// hashes, so their fields differ only where hashes collided: the fields
// are compared all at once, with no branch of their own.
bool agree(const Side& old_side, const Side& new_side, const std::uint32_t* to, std::size_t i,
           std::size_t j) {
    const Image& a = *old_side.image;
    const Image& b = *new_side.image;
    const Operands& x = a.operands[i];
    const Operands& y = b.operands[j];
    const bool fields = (a.opcode[i] == b.opcode[j]) & (a.exponent[i] == b.exponent[j]) &
                        (((x[1] ^ y[1]) | (x[2] ^ y[2]) | (x[3] ^ y[3]) | (x[4] ^ y[4])) == 0);
    const bool inside_b = names_inside(b, j);
    // A target inside the image agrees through `to`, one outside by value;
    // one inside and one outside never.
    const bool target =
        names_inside(a, i)
            ? inside_b & (to[static_cast<std::size_t>(x[0])] == static_cast<std::uint64_t>(y[0]))
            : (!inside_b) & (x[0] == y[0]);
    return fields & target;
}

// Drops every match that does not agree, and then those of the
// instructions that name a dropped one, until none is left to drop.
class Checker {
public:
    Checker(Side& old_side, Side& new_side) noexcept : old_(old_side), new_(new_side) {}

    [[nodiscard]] bool take() noexcept { return checked_.take(old_.image->count); }

private:
    // Drops are followed by passes over the targets at first, which take
    // no memory; a chain of them longer than this by who names whom.
    static constexpr int max_scans = 4;

    // Who names whom in the old image: the instructions that name t are
    // sources[offsets[t]] up to sources[offsets[t + 1]]. The end is never
    // dropped, and those that name it are left out.
    [[nodiscard]] bool index() noexcept {
        const std::size_t n = old_.image->count;
        const std::uint32_t* const target = old_.target.data();
        if (!offsets_.take(n + 1) || !sources_.take(n)) {
            return false;
        }
        indexed_ = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (target[i] < n) {
                ++offsets_[target[i] + std::size_t{1}];
            }
        }
        for (std::size_t t = 0; t < n; ++t) {
            offsets_[t + 1] += offsets_[t];
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (target[i] < n) {
                sources_[offsets_[target[i]]++] = static_cast<std::uint32_t>(i);
            }
        }
        // The fill moved each offset to the next one's start.
        for (std::size_t t = n; t > 0; --t) {
            offsets_[t] = offsets_[t - 1];
        }
        offsets_[0] = 0;
        return true;
    }

public:
    // Checks the matches made since the last check, and those a drop
    // leaves without their target, counting those it drops in `dropped`.
    // False when memory runs out.
    [[nodiscard]] bool check(std::size_t& dropped) noexcept {
        std::size_t waiting = 0;
        const auto drop = [&](std::size_t i) {
            ++dropped;
            new_.match[old_.match[i]] = unmatched;
            old_.match[i] = unmatched;
            checked_[i] = 0;
            if (!pending_.reserve(waiting + 1, waiting)) {
                return false;
            }
            pending_[waiting++] = static_cast<std::uint32_t>(i);
            return true;
        };
        for (std::size_t i = 0; i < old_.image->count; ++i) {
            if (old_.match[i] == unmatched || checked_[i] != 0) {
                continue;
            }
            if (agree(old_, new_, old_.match.data(), i, old_.match[i])) {
                checked_[i] = 1;
            } else if (!drop(i)) {
                return false;
            }
        }
        const std::size_t n = old_.image->count;
        const std::uint32_t* const target = old_.target.data();
        for (int scans = 0; waiting != 0 && scans < max_scans; ++scans) {
            // Those waiting marked 2, the instructions that name them
            // dropped, and the ones that drops in turn left to wait.
            const std::size_t batch = waiting;
            for (std::size_t k = 0; k < batch; ++k) {
                checked_[pending_[k]] = 2;
            }
            for (std::size_t i = 0; i < n; ++i) {
                if (target[i] < n && checked_[target[i]] == 2 && old_.match[i] != unmatched && !drop(i)) {
                    return false;
                }
            }
            for (std::size_t k = 0; k < batch; ++k) {
                checked_[pending_[k]] = 0;
            }
            std::copy(pending_.data() + batch, pending_.data() + waiting, pending_.data());
            waiting -= batch;
        }
        if (waiting != 0 && !indexed_ && !index()) {
            return false;
        }
        while (waiting != 0) {
            const std::size_t t = pending_[--waiting];
            for (std::uint32_t s = offsets_[t]; s != offsets_[t + 1]; ++s) {
                if (old_.match[sources_[s]] != unmatched && !drop(sources_[s])) {
                    return false;
                }
            }
        }
        return true;
    }

private:
    Side& old_;
    Side& new_;
    Array<std::uint32_t> offsets_;
    Array<std::uint32_t> sources_;
    Array<std::uint32_t> pending_;
    Array<std::uint8_t> checked_;  // 1: matched, and found to agree; 2: dropped, its namers not yet
    bool indexed_ = false;
};

// Calls visit(i, j, deleted, inserted) for each gap of the script: the
// deletions [i, i + deleted) that meet the insertions [j, j + inserted),
// neither run empty.
template <typename Visit>
void for_each_gap(const Side& old_side, const Side& new_side, Visit visit) noexcept {
    const std::size_t n = old_side.image->count;
    const std::size_t m = new_side.image->count;
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n && j < m) {
        if (old_side.match[i] != unmatched) {
            j = old_side.match[i] + std::size_t{1};
            ++i;
            continue;
        }
        std::size_t a_end = i;
        std::size_t b_end = j;
        while (a_end < n && old_side.match[a_end] == unmatched) {
            ++a_end;
        }
        while (b_end < m && new_side.match[b_end] == unmatched) {
            ++b_end;
        }
        if (b_end != j) {
            visit(i, j, a_end - i, b_end - j);
        }
        i = a_end;
        j = b_end;
    }
}

// The script's correspondence, which its kept instructions' targets are
// read through: a kept old instruction is its match, the end the other
// end, and in each gap the k-th deleted instruction the k-th inserted
// one, for k below the shorter run's length (a change in place). Those
// pairs of a change that agree through it are then kept, so that an
// instruction named by jumps changes alone: keeping one splits its gap
// in two whose pairs are the gap's, so the correspondence stays as it
// was, and every kept instruction agrees through it.
void keep_in_place(Side& old_side, Side& new_side) noexcept {
    // The keys are done with: their room holds the correspondence.
    std::uint32_t* const to = old_side.key.data();
    std::copy(old_side.match.data(), old_side.match.data() + old_side.image->count + 1, to);
    for_each_gap(old_side, new_side,
                 [&](std::size_t i, std::size_t j, std::size_t deleted, std::size_t inserted) {
                     for (std::size_t k = 0; k < std::min(deleted, inserted); ++k) {
                         to[i + k] = static_cast<std::uint32_t>(j + k);
                     }
                 });
    for_each_gap(old_side, new_side,
                 [&](std::size_t i, std::size_t j, std::size_t deleted, std::size_t inserted) {
                     for (std::size_t k = 0; k < std::min(deleted, inserted); ++k) {
                         if (agree(old_side, new_side, to, i + k, j + k)) {
                             old_side.match[i + k] = static_cast<std::uint32_t>(j + k);
                             new_side.match[j + k] = static_cast<std::uint32_t>(i + k);
                         }
                     }
                 });
}

// The runs of the script, from the matches: counted, then written.
std::size_t write_runs(const Side& old_side, const Side& new_side, orvdis_run* runs) noexcept {
    const std::size_t n = old_side.image->count;
    const std::size_t m = new_side.image->count;
    std::size_t count = 0;
    const auto add = [&](int kind, std::size_t i, std::size_t j, std::size_t length) {
        if (runs != nullptr) {
            runs[count] = {kind, i, j, length};
        }
        ++count;
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < n || j < m) {
        std::size_t length = 0;
        while (i + length < n && old_side.match[i + length] == j + length) {
            ++length;
        }
        if (length != 0) {
            add(ORVDIS_KEPT, i, j, length);
            i += length;
            j += length;
        }
        length = 0;
        while (i + length < n && old_side.match[i + length] == unmatched) {
            ++length;
        }
        if (length != 0) {
            add(ORVDIS_DELETED, i, j, length);
            i += length;
        }
        length = 0;
        while (j + length < m && new_side.match[j + length] == unmatched) {
            ++length;
        }
        if (length != 0) {
            add(ORVDIS_INSERTED, i, j, length);
            j += length;
        }
    }
    return count;
}

}  // namespace

bool diff_images(const Image& old_image, const Image& new_image, Diff& diff) noexcept {
    return diff_images(old_image, new_image, diff,
                       total_steps * (old_image.count + new_image.count) + total_spare);
}

bool diff_images(const Image& old_image, const Image& new_image, Diff& diff, std::size_t budget) noexcept {
    Side old_side;
    Side new_side;
    if (!old_side.take(old_image, new_image.count) || !new_side.take(new_image, old_image.count)) {
        return false;
    }
    const std::size_t n = old_image.count;
    const std::size_t m = new_image.count;
    Aligner aligner(old_side, new_side, budget);
    if (!aligner.align(old_side.key.data(), new_side.key.data(), {0, n, 0, m})) {
        return false;
    }
    Slider(old_side, new_side).slide_all();
    Slider(new_side, old_side).slide_all();
    // The gaps twice, as what the first pass matches resolves the targets
    // that name it; then the check. A match the check drops leaves a gap
    // where its instruction may pair up with another, so once again; the
    // pairs of a change in place that are left are kept at the end.
    Checker checker(old_side, new_side);
    if (!checker.take()) {
        return false;
    }
    std::size_t dropped = 0;
    for (int round = 0; round < 2 && (round == 0 || dropped != 0); ++round) {
        // The second pass only when the first matched something.
        const std::size_t before = aligner.kept();
        for (int pass = 0; pass < 2 && (pass == 0 || aligner.kept() != before); ++pass) {
            if (!align_gaps(aligner, old_side, new_side)) {  // GCOVR_EXCL_BR_LINE: as in align_gaps
                return false;                                // GCOVR_EXCL_LINE
            }
        }
        dropped = 0;
        if (!checker.check(dropped)) {
            return false;
        }
    }
    keep_in_place(old_side, new_side);
    Diff made;
    made.run_count = write_runs(old_side, new_side, nullptr);
    if (!made.runs.take(made.run_count)) {
        return false;
    }
    static_cast<void>(write_runs(old_side, new_side, made.runs.data()));
    made.old_count = n;
    made.new_count = m;
    made.same = std::all_of(made.runs.data(), made.runs.data() + made.run_count,
                            [](const orvdis_run& run) { return run.kind == ORVDIS_KEPT; });
    diff = std::move(made);
    return true;
}

}  // namespace orvdis
