// The helper library of the helper bundle.
extern "C" __attribute__((visibility("default"))) const char* VxBundleHelperGreeting() {
    return "Greetings from beside the bundle";
}
