// The C interface of the diff: a handle that owns a script, and its text.
// Images are reached through the interface's own views of their arrays,
// so the diff needs nothing of an image handle's insides.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <new>

#include "diff.hpp"
#include "orvdis/orvdis.h"

struct orvdis_diff {
    orvdis::Diff diff;
};

static_assert(sizeof(orvdis_run) == sizeof(int) + 3 * sizeof(std::uint64_t) ||
                  sizeof(orvdis_run) == 4 * sizeof(std::uint64_t),
              "a run is its four fields");

namespace {

// The image a handle holds, as a view that owns nothing; false for NULL
// or a handle that holds a fault, which has no label flags.
[[nodiscard]] bool view_of(const orvdis_image* handle, orvdis::Image& view) noexcept {
    const std::uint64_t* const labels = orvdis_label_words(handle, nullptr);
    if (labels == nullptr) {
        return false;
    }
    // The arrays are only read: the view is const wherever it is used.
    view.count = static_cast<std::size_t>(orvdis_count(handle));
    view.opcode = const_cast<std::uint8_t*>(orvdis_opcode_array(handle));
    view.exponent = const_cast<std::uint8_t*>(orvdis_exponent_array(handle));
    view.operands =
        reinterpret_cast<orvdis::Operands*>(const_cast<std::int64_t*>(orvdis_operand_array(handle)));
    view.labels.words = const_cast<std::uint64_t*>(labels);
    return true;
}

}  // namespace

int orvdis_diff_images(const orvdis_image* old_image, const orvdis_image* new_image, orvdis_diff** diff) {
    if (diff == nullptr) {
        return ORVDIS_INVALID;
    }
    *diff = nullptr;
    orvdis::Image old_view;
    orvdis::Image new_view;
    if (!view_of(old_image, old_view) || !view_of(new_image, new_view)) {
        return ORVDIS_INVALID;
    }
    std::unique_ptr<orvdis_diff> made(new (std::nothrow) orvdis_diff);
    if (made == nullptr || !orvdis::diff_images(old_view, new_view, made->diff)) {
        return ORVDIS_FAULT;
    }
    *diff = made.release();
    return ORVDIS_OK;
}

void orvdis_free_diff(orvdis_diff* diff) {
    delete diff;
}

const orvdis_run* orvdis_diff_runs(const orvdis_diff* diff, size_t* run_count) {
    if (run_count != nullptr) {
        *run_count = diff != nullptr ? diff->diff.run_count : 0;
    }
    return diff != nullptr ? diff->diff.runs.data() : nullptr;
}

int orvdis_diff_same(const orvdis_diff* diff) {
    return diff != nullptr && diff->diff.same ? 1 : 0;
}

int orvdis_emit_diff(const orvdis_diff* diff, const orvdis_image* old_image, const orvdis_image* new_image,
                     const char* old_name, const char* new_name, unsigned context, unsigned flags,
                     orvdis_sink sink, void* sink_context) {
    orvdis::Image old_view;
    orvdis::Image new_view;
    if (diff == nullptr || old_name == nullptr || new_name == nullptr || sink == nullptr ||
        (flags & ~(ORVDIS_DIFF_NATIVE | ORVDIS_DIFF_COLOR)) != 0 || !view_of(old_image, old_view) ||
        !view_of(new_image, new_view) || old_view.count != diff->diff.old_count ||
        new_view.count != diff->diff.new_count) {
        return EINVAL;
    }
    orvdis::DiffText form;
    form.old_name = old_name;
    form.new_name = new_name;
    // Past the cap, more context shows nothing more; below it, twice the
    // context fits any size_t.
    form.context = std::min<std::size_t>(context, orvdis::max_count);
    form.native = (flags & ORVDIS_DIFF_NATIVE) != 0;
    form.color = (flags & ORVDIS_DIFF_COLOR) != 0;
    return orvdis::write_diff(orvdis::Sink{sink, sink_context}, diff->diff, old_view, new_view, form);
}
