// A library with as much static thread-local storage as some system libraries carry (an optimised
// BLAS has about 60 KiB): loaded first, it takes that much of every new thread's stack.
#include <cstddef>

extern "C" {
__attribute__((visibility("default"), used)) thread_local char vxTestLargeStaticTLS[64 * 1024];
__attribute__((visibility("default"))) char* vxTestLargeStaticTLSAddress() { return vxTestLargeStaticTLS; }
}
