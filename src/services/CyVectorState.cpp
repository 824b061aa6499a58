/*
 * Clears the upper halves of the 256-bit registers on x86-64 builds with GCC or Clang when the CPU
 * has AVX; on other builds the call does nothing.
 */
#include "services/CyVectorState.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace cyt {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
namespace {

// The target attribute lets this one function use the AVX intrinsic without AVX flags for the
// whole file; the runtime check keeps CPUs without AVX from running it.
__attribute__((target("avx"))) void zeroUpper()
{
    _mm256_zeroupper();
}

} // namespace

void clearUpperVectorState()
{
    if (__builtin_cpu_supports("avx"))
        zeroUpper();
}
#else
void clearUpperVectorState() {}
#endif

} // namespace cyt
