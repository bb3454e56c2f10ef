#pragma once
// Internal: libjpeg error handling shared by the JPEG reader and writer. A fatal error keeps the
// library's message and jumps back to the caller's setjmp on `jump`; nothing is printed.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

struct DyJpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

inline void dyJpegErrorExit(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<DyJpegError*>(cinfo->err);
    cinfo->err->format_message(cinfo, e->message);
    longjmp(e->jump, 1);
}

// Sets `err` up as above and answers the manager to store in the codec struct's `err`.
inline jpeg_error_mgr* dyJpegInstallErrors(DyJpegError& err) {
    jpeg_error_mgr* mgr = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = dyJpegErrorExit;
    err.mgr.output_message = [](j_common_ptr) {};
    err.message[0] = 0;
    return mgr;
}
