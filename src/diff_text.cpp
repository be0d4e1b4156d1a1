// A diff's text, in the unified form of diff -u: the two headers, then
// hunks of changed instructions with context around them, each line the
// listing's own line for the instruction, with its label line in front.
#include <algorithm>
#include <cerrno>

#include "diff.hpp"
#include "listing.hpp"

namespace orvdis {
namespace {

// SGR colours, as diff --color and git give them.
constexpr std::string_view bold = "\x1b[1m";
constexpr std::string_view cyan = "\x1b[36m";
constexpr std::string_view red = "\x1b[31m";
constexpr std::string_view green = "\x1b[32m";
constexpr std::string_view reset = "\x1b[0m";

// A run's index or length as an index of the arrays: below the count's
// cap, so it fits a size_t on 32-bit targets too.
constexpr std::size_t index_of(std::uint64_t value) {
    return static_cast<std::size_t>(value);
}

class DiffWriter {
public:
    DiffWriter(TextOut& out, const Image& old_image, const Image& new_image, const DiffText& form)
        : out_(out), old_(old_image), new_(new_image), form_(form) {}

    void headers() {
        header('-', form_.old_name, old_.count);
        header('+', form_.new_name, new_.count);
    }

    // The hunk of runs [first, last], with `lead` kept instructions of
    // the run before it and `trail` of the run after it.
    void hunk(const orvdis_run* runs, std::size_t first, std::size_t last, std::size_t lead,
              std::size_t trail) {
        std::size_t old_start = index_of(runs[first].old_start) - lead;
        std::size_t new_start = index_of(runs[first].new_start) - lead;
        std::size_t old_size = lead + trail;
        std::size_t new_size = old_size;
        for (std::size_t r = first; r <= last; ++r) {
            old_size += runs[r].kind != ORVDIS_INSERTED ? index_of(runs[r].length) : 0;
            new_size += runs[r].kind != ORVDIS_DELETED ? index_of(runs[r].length) : 0;
        }
        out_.start_line();
        start(cyan);
        out_.short_text("@@ -");
        out_.number(old_start);
        out_.put(',');
        out_.number(old_size);
        out_.short_text(" +");
        out_.number(new_start);
        out_.put(',');
        out_.number(new_size);
        out_.short_text(" @@");
        end(cyan);
        for (std::size_t k = 0; k < lead; ++k) {
            kept(old_start + k, new_start + k);
        }
        for (std::size_t r = first; r <= last; ++r) {
            const orvdis_run& run = runs[r];
            for (std::size_t k = 0; k < run.length; ++k) {
                if (run.kind == ORVDIS_KEPT) {
                    kept(index_of(run.old_start) + k, index_of(run.new_start) + k);
                } else if (run.kind == ORVDIS_DELETED) {
                    changed('-', red, old_, index_of(run.old_start) + k);
                } else {
                    changed('+', green, new_, index_of(run.new_start) + k);
                }
            }
        }
        // A trail comes from the kept run after the hunk.
        for (std::size_t k = 0; k < trail; ++k) {
            kept(index_of(runs[last + 1].old_start) + k, index_of(runs[last + 1].new_start) + k);
        }
    }

private:
    // Context lines have no colour: nothing to start or end.
    void start(std::string_view colour) {
        if (form_.color && !colour.empty()) {
            out_.short_text(colour);
        }
    }
    void end(std::string_view colour) {
        if (form_.color && !colour.empty()) {
            out_.short_text(reset);
        }
        out_.put('\n');
    }

    void header(char sign, std::string_view name, std::size_t count) {
        out_.start_line();
        start(bold);
        out_.put(sign);
        out_.put(sign);
        out_.put(sign);
        out_.put(' ');
        out_.text(name);
        out_.start_line();
        out_.short_text(" (");
        out_.number(count);
        out_.short_text(" instructions)");
        end(bold);
    }

    void label(char sign, std::string_view colour, std::size_t j) {
        out_.start_line();
        start(colour);
        out_.put(sign);
        out_.put('L');
        out_.number(j);
        out_.put(':');
        end(colour);
    }

    // An instruction's line behind its sign: the disassembly's, or the
    // native listing's, with the index it had in OLD in its mark.
    void line(char sign, std::string_view colour, const Image& image, std::size_t old_index, std::size_t j) {
        char text[TextOut::line_room];
        const std::size_t size = form_.native ? write_native_line(image, old_index, j, text)
                                              : write_line(image, old_index, j, text);
        out_.start_line();
        start(colour);
        out_.put(sign);
        out_.short_text({text, size});
        end(colour);
    }

    void kept(std::size_t i, std::size_t j) {
        if (!form_.native) {
            const bool old_label = old_.labels[i];
            const bool new_label = new_.labels[j];
            if (old_label && new_label) {
                label(' ', {}, j);
            } else if (old_label) {
                label('-', red, i);
            } else if (new_label) {
                label('+', green, j);
            }
        }
        line(' ', {}, new_, i, j);
    }

    void changed(char sign, std::string_view colour, const Image& image, std::size_t j) {
        if (!form_.native && image.labels[j]) {
            label(sign, colour, j);
        }
        line(sign, colour, image, j, j);
    }

    TextOut& out_;
    const Image& old_;
    const Image& new_;
    const DiffText& form_;
};

// A guess at the text's size, for sizing its block.
std::uint64_t text_size_guess(const Diff& diff, const DiffText& form) {
    std::uint64_t lines = 0;
    for (std::size_t r = 0; r < diff.run_count; ++r) {
        const orvdis_run& run = diff.runs[r];
        lines += run.kind == ORVDIS_KEPT ? std::min<std::uint64_t>(run.length, 2 * form.context) : run.length;
    }
    return form.old_name.size() + form.new_name.size() + 64 * (lines + 2);
}

}  // namespace

int write_diff(Sink sink, const Diff& diff, const Image& old_image, const Image& new_image,
               const DiffText& form) {
    if (diff.same) {
        return 0;
    }
    OutBlock block;
    const std::size_t size = block_size(text_size_guess(diff, form));
    if (!take_out_block(block, size)) {
        return ENOMEM;
    }
    TextOut out(block.data(), size, sink);
    DiffWriter writer(out, old_image, new_image, form);
    writer.headers();
    const orvdis_run* const runs = diff.runs.data();
    const std::size_t count = diff.run_count;
    const std::size_t context = form.context;
    // Hunks as diff -u makes them: changes with no more than twice the
    // context between them share one.
    std::size_t r = 0;
    while (r < count) {
        if (runs[r].kind == ORVDIS_KEPT) {
            ++r;
            continue;
        }
        const std::size_t first = r;
        const std::size_t lead = first > 0 ? std::min(index_of(runs[first - 1].length), context) : 0;
        std::size_t last = first;
        while (last + 1 < count && (runs[last + 1].kind != ORVDIS_KEPT ||
                                    (last + 2 < count && runs[last + 1].length <= 2 * context))) {
            ++last;
        }
        const std::size_t trail = last + 1 < count ? std::min(index_of(runs[last + 1].length), context) : 0;
        writer.hunk(runs, first, last, lead, trail);
        r = last + 1;
    }
    return out.finish();
}

}  // namespace orvdis
