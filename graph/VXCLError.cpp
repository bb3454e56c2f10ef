/*
 * Turns a numeric OpenCL status into fixed English text through one switch, with no state and no
 * allocation. Each case returns a string literal, so the pointer is never null, stays valid for
 * the life of the process and must not be freed or written to.
 */
#include "graph/VXCLError.h"

const char* CLErrorString(int32_t code) {
    switch (code) {
        // Zero is the success status, so a caller can pass a status without testing it first; the
        // failures listed below are negative, such as -5 for "Out of Resources."
        case 0: return "Success.";
        case -1: return "Device Not Found.";
        case -2: return "Device Not Available.";
        case -3: return "Compiler Not Available.";
        case -4: return "Mem Object Allocation Failure.";
        case -5: return "Out of Resources.";
        case -6: return "Out of Host Memory.";
        case -7: return "Profiling Info Not Available.";
        case -8: return "Mem Copy Overlap.";
        case -9: return "Image Format Mismatch.";
        case -10: return "Image Format Not Supported.";
        case -30: return "Invalid Value.";
        case -31: return "Invalid Device Type.";
        case -33: return "Invalid Device.";
        case -34: return "Invalid Context.";
        case -35: return "Invalid Queue Properties";
        case -36: return "Invalid Command Queue.";
        case -37: return "Invalid Host Ptr.";
        case -38: return "Invalid Mem Object.";
        case -39: return "Invalid Image Format Descriptor.";
        case -40: return "Invalid Image Size.";
        case -41: return "Invalid Sampler.";
        case -42: return "Invalid Binary.";
        case -43: return "Invalid Build Options.";
        case -44: return "Invalid Program.";
        case -45: return "Invalid Program Executable.";
        case -46: return "Invalid Kernel Name.";
        case -47: return "Invalid Kernel Definition.";
        case -48: return "Invalid Kernel.";
        case -49: return "Invalid Arg Index.";
        case -50: return "Invalid Arg Value.";
        case -51: return "Invalid Arg Size.";
        case -52: return "Invalid Kernel Args.";
        case -53: return "Invalid Work Dimension.";
        case -54: return "Invalid Work Group Size.";
        case -56: return "Invalid Global Offset.";
        case -57: return "Invalid Event Wait List.";
        case -58: return "Invalid Event.";
        case -59: return "Invalid Operation.";
        case -60: return "Invalid GL Object.";
        case -61: return "Invalid Buffer Size.";
        // Gaps in the numbering and positive values end here too, so 1 and -20 both give this
        // text, and a message built from the result has a string to print.
        default: return "Unknown.";
    }
}
