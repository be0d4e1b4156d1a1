/*
 * Compares texts line by line, bisects for a threshold, and turns image descriptions into bytes or
 * files. Problems with an image are reported as gtest failures without throwing here, so the
 * calling test goes on: after a bad description, write_image still creates the file, but empty.
 */
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "image_builder.hpp"

std::string first_difference(std::string_view actual, std::string_view expected) {
    // The line from `at` with its newline, or what is left; nothing past the end.
    const auto line_at = [](std::string_view text, std::size_t at) {
        if (at >= text.size()) {
            return std::string_view();
        }
        const std::size_t end = text.find('\n', at);
        return text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at + 1);
    };
    // Appended piece by piece: g++ 12's -Wrestrict misreads "'" + string on
    // 32-bit targets.
    const auto shown = [](std::string_view line) {
        std::string text = line.empty() ? "(end of text)" : "'";
        if (!line.empty()) {
            text.append(line);
            text += '\'';
        }
        return text;
    };
    std::size_t at = 0;
    for (std::size_t number = 1;; ++number) {
        const std::string_view got = line_at(actual, at);
        const std::string_view want = line_at(expected, at);
        if (got != want) {
            return "line " + std::to_string(number) + ": got " + shown(got) + " expected " + shown(want);
        }
        // Both lines are equal here, so an empty one means that both texts ended together.
        if (got.empty()) {
            return {};
        }
        at += got.size();
    }
}

unsigned long long least_where(unsigned long long low, unsigned long long high, unsigned long long step,
                               const std::function<bool(unsigned long long)>& holds) {
    while (high - low > step) {
        // The half is rounded down to whole steps: a gap of 12288 with step 4096 halves to 6144,
        // giving 4096. A gap under two steps would round to 0, so max keeps the probe moving; step
        // must not be 0.
        const unsigned long long middle = low + std::max(step, (high - low) / 2 / step * step);
        (holds(middle) ? high : low) = middle;
    }
    return high;
}

std::string image_of(std::string_view description) {
    std::string bytes;
    std::string error;
    if (!build_image(description, bytes, error)) {
        ADD_FAILURE() << "bad image description: " << error;
        return {};
    }
    return bytes;
}

void write_image(const std::filesystem::path& path, std::string_view description) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << image_of(description);
    // Closing first flushes buffered bytes, so the check below sees late write errors as well as a
    // failed open.
    out.close();
    EXPECT_TRUE(out.good()) << "cannot write " << path;
}
