// Under the leak checker (sanitizer builds): GLib's type system, the image operations engine and
// its colour library, and PoCL with LLVM keep what they register or compile until the process ends.
// Only stacks that run through their libraries are passed over, as in the tests. The sanitizer
// runtime looks this function up by name, so it is exported.
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
    return "leak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgegl-0.4.so\nleak:libbabl-0.1.so\n"
           "leak:libLLVM-15.so\nleak:libpocl.so\n";
}
