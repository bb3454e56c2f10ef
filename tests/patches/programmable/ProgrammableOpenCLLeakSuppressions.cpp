// Under the leak checker: PoCL compiles kernels with LLVM, and both keep allocations of their own
// until the process ends. Only stacks that run through their libraries are passed over. The
// sanitizer runtime looks this function up by name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libLLVM-15.so\nleak:libpocl.so\n";
}
