// Test-only: allocations the library asks for without exceptions fail on
// demand. The replacement nothrow operator new and new[] (failing_new.cpp)
// count this down on each call; the call that finds it at 0 gets no
// memory. At -1, its value at rest, every call is served.
//
// failing_new.cpp comes from a static library: a program gets the
// replacements only if it uses this countdown, which pulls them in.
#pragma once

#include <atomic>

extern std::atomic<int> nothrow_news_before_failure;
