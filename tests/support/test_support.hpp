// Test-only: what the suites share besides running the program and building
// images: where two texts part, the least value a probe holds from, and
// image files written from descriptions.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Empty when the texts are equal, byte for byte; otherwise the first line
// where they part, numbered from 1, as "line N: got 'X' expected 'Y'",
// each line shown with its newline, or as (end of text) past the end. A
// failing check names that line rather than printing whole listings.
std::string first_difference(std::string_view actual, std::string_view expected);

// The least value in [low, high], to within `step`, for which `holds` is
// true, `holds` being false below some point and true from it on (as a run
// under an address-space limit: fails below the memory it needs, succeeds
// from there). `low` is taken to fail and `high` to hold, so neither is
// probed; every value probed is `low` plus a multiple of `step`.
unsigned long long least_where(unsigned long long low, unsigned long long high, unsigned long long step,
                               const std::function<bool(unsigned long long)>& holds);

// The bytes of an image description (see image_builder.hpp); a bad
// description fails the calling test and gives no bytes.
std::string image_of(std::string_view description);
// The same bytes written to `path`.
void write_image(const std::filesystem::path& path, std::string_view description);
