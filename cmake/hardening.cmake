# Hardening for the code of the tool (orvdis_hardening, linked by the tool
# and its core library): position-independent executables, stack
# protection, stack clash and control-flow protection, fortified C library
# calls and read-only relocations bound at start-up. Each flag is added only when the toolchain takes it.
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
include(CheckLinkerFlag)
include(CheckPIESupported)

add_library(orvdis_hardening INTERFACE)

# The core library is compiled as for an executable (-fPIE): the -fPIC that
# POSITION_INDEPENDENT_CODE gives libraries would let calls between its
# functions be interposed, which keeps them from being inlined.
check_pie_supported(OUTPUT_VARIABLE pie_message LANGUAGES CXX)
# The shared library is position-independent code of its own (-fPIC), with
# its calls kept from interposition by hidden visibility.
if(CMAKE_CXX_LINK_PIE_SUPPORTED)
  set(not_shared "$<NOT:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>>")
  target_compile_options(orvdis_hardening INTERFACE "$<${not_shared}:${CMAKE_CXX_COMPILE_OPTIONS_PIE}>")
  target_link_options(orvdis_hardening INTERFACE "$<${not_shared}:${CMAKE_CXX_LINK_OPTIONS_PIE}>")
endif()

# Stack clash protection probes every page of a large or variable stack
# allocation, so that it cannot step over the guard page; control-flow
# protection marks the code for indirect branch tracking and shadow stacks
# (x86 only: elsewhere the compiler refuses the flag).
foreach(flag -fstack-protector-strong -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "orvdis_has${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    target_compile_options(orvdis_hardening INTERFACE ${flag})
  endif()
endforeach()

foreach(flag -Wl,-z,relro -Wl,-z,now)
  string(MAKE_C_IDENTIFIER "orvdis_has${flag}" has_flag)
  check_linker_flag(CXX ${flag} ${has_flag})
  if(${has_flag})
    target_link_options(orvdis_hardening INTERFACE ${flag})
  endif()
endforeach()

# Fortified calls need optimisation (glibc warns without it), so they go
# into the optimised build types only. A second definition of the macro
# warns too: leave it alone when the packager's flags or the compiler
# itself already choose a level. Sanitizers check these calls themselves.
string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
if(NOT ORVDIS_SANITIZE AND NOT "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}" MATCHES "_FORTIFY_SOURCE")
  set(CMAKE_REQUIRED_FLAGS -O2)
  check_cxx_source_compiles("
#ifdef _FORTIFY_SOURCE
#error the compiler defines _FORTIFY_SOURCE
#endif
int main() { return 0; }" orvdis_fortify_left_to_us)
  unset(CMAKE_REQUIRED_FLAGS)
  if(orvdis_fortify_left_to_us)
    target_compile_definitions(orvdis_hardening INTERFACE
      $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
  endif()
endif()
