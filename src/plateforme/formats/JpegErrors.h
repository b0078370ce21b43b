#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

// libjpeg reports fatal errors through error_exit, which must not return. We longjmp back to the
// setjmp of a small function that holds no object with a destructor, and only the caller, once
// that function has returned, turns the recorded message code into a C++ exception: nothing is
// thrown through libjpeg's C frames and no destructor is skipped. Shared by the decoder and the
// encoder.

namespace plateforme {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // Why a decoding was stopped, when it was not libjpeg's own error.
    bool tooComplex;
    bool abandoned;
    // libjpeg's warning that the data ended before the picture did.
    bool endOfData;
    // libjpeg's warnings that pixel data was lost on the way: broken codes, or an end marker
    // met before the last row (libjpeg then fills the rest grey).
    bool corruptData;
};

// libjpeg's error manager with our fatal-error jump; warnings and trace messages do nothing but
// note the end of the data and the loss of pixel data.
void InitJpegErrors(JpegErrorManager& err);

// libjpeg running out of memory is told as such; every other fatal error by its code (EJPEG).
[[noreturn]] void ThrowJpegError(int code);

} // namespace plateforme
