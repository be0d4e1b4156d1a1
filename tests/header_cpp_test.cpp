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
