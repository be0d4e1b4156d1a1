// The header from C++: it compiles with this project's warnings, its
// names are C's, and its constants are usable at compile time.
#include <orvdis/orvdis.h>

#include <type_traits>

static_assert(ORVDIS_VERSION_NUMBER ==
              ORVDIS_VERSION_MAJOR * 10000 + ORVDIS_VERSION_MINOR * 100 + ORVDIS_VERSION_PATCH);
static_assert(ORVDIS_OK == 0 && ORVDIS_FAULT == 1 && ORVDIS_REJECTED == 2);
static_assert(std::is_same_v<decltype(&orvdis_format_line),
                             int (*)(const orvdis_image*, uint64_t, char*, size_t, size_t*)>);
static_assert(std::is_same_v<orvdis_sink, int (*)(void*, const char*, size_t)>);
static_assert(ORVDIS_NO_TARGET == 6 && ORVDIS_LINE_MAX == 120 && ORVDIS_LABEL_WORD_BITS == 64);
static_assert(std::is_same_v<decltype(&orvdis_sources_of),
                             int (*)(const orvdis_sources*, uint64_t, const uint32_t**, size_t*)>);
static_assert(std::is_same_v<decltype(&orvdis_from_fields), int (*)(uint64_t, const uint8_t*, const uint8_t*,
                                                                    const int64_t*, orvdis_image**)>);
