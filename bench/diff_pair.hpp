// Bench-only: pairs of images to diff. An edited pair is a realistic image
// and the same with `edits` scattered changes, as a compiler's next build
// makes them: a third insertions, a third deletions and a third targets
// changed, every target renumbered across them. An unrelated pair is two
// realistic images of different seeds. An inserted pair is a realistic
// image and the same with one dup inserted at `at`, every target at or
// past it renumbered.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

[[nodiscard]] std::pair<std::string, std::string> edited_pair(std::uint64_t count, std::uint64_t edits,
                                                              std::uint64_t seed = 1);
[[nodiscard]] std::pair<std::string, std::string> unrelated_pair(std::uint64_t count, std::uint64_t seed = 1);
[[nodiscard]] std::pair<std::string, std::string> inserted_pair(std::uint64_t count, std::uint64_t at,
                                                                std::uint64_t seed = 1);
