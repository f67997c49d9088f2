// C libraries that bring many others with them, or whose relocation costs a
// good share of the start, are opened the first time they are used rather
// than linked. A file that defines the functions its subsystem calls opens
// the library with lateLibrary() and defines each function with
// VP_LATE_FORWARD, which hands the call on once the library is open.
//
// Such a file includes the library's headers between
//   #pragma GCC visibility push(hidden)   and   #pragma GCC visibility pop
// so that the definitions stay inside the program: libraries loaded later
// that link the same library themselves still bind to the real one.
#pragma once

namespace vp {

// The library `soname` opened once (RTLD_LOCAL), or nullptr when it cannot
// be; a failure is printed once, naming the library.
void* lateLibrary(const char* soname);
// A function of that library, or nullptr.
void* lateSymbol(const char* soname, const char* name);

}  // namespace vp

// Defines `name` with the parameters `params` to call the library's own
// `name` with `args`, or to give `failure` when it cannot be had (leave
// `failure` empty for a function returning void).
#define VP_LATE_FORWARD(soname, result, name, params, args, failure)                              \
  result name params {                                                                            \
    static const auto real = reinterpret_cast<decltype(&name)>(::vp::lateSymbol(soname, #name));  \
    if (!real) return failure;                                                                    \
    return real args;                                                                             \
  }
