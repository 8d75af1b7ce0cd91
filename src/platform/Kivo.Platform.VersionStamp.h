#pragma once

// The version stamp every program carries: a marker text followed by the four version numbers,
// kept in a section of its own so no compiler or linker optimisation drops it. It is read back
// by scanning the file's bytes, which works the same for any executable format. The first whole
// stamp in the file counts, so a program never writes another whole stamp text as one literal.

#define KIVO_VERSION_STAMP_PREFIX "KIVO-FILE-VERSION:"

#define KIVO_VERSION_STAMP_STR_(x) #x
#define KIVO_VERSION_STAMP_STR(x) KIVO_VERSION_STAMP_STR_(x)

// Needs KIVO_VERSION_MAJOR, _MINOR, _PATCH and _TWEAK (the CMake target kivo_version gives them).
#define KIVO_VERSION_STAMP_TEXT                                                                                        \
    KIVO_VERSION_STAMP_PREFIX KIVO_VERSION_STAMP_STR(KIVO_VERSION_MAJOR) "." KIVO_VERSION_STAMP_STR(                   \
        KIVO_VERSION_MINOR) "." KIVO_VERSION_STAMP_STR(KIVO_VERSION_PATCH) "." KIVO_VERSION_STAMP_STR(KIVO_VERSION_TWEAK)

#if defined(_MSC_VER) && !defined(__clang__)
#pragma section(".kivover", read)
#define KIVO_VERSION_STAMP_SECTION __declspec(allocate(".kivover"))
#elif defined(__APPLE__)
#define KIVO_VERSION_STAMP_SECTION __attribute__((used, section("__DATA,__kivo_version")))
#else
#define KIVO_VERSION_STAMP_SECTION __attribute__((used, section(".kivo_version")))
#endif

// Defines the stamp as a const char array called `name`; use it once per program.
#define KIVO_DEFINE_VERSION_STAMP(name) KIVO_VERSION_STAMP_SECTION extern const char name[] = KIVO_VERSION_STAMP_TEXT
