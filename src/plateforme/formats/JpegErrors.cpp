#include "plateforme/formats/JpegErrors.h"

#include "plateforme/io/Errors.h"

#include <jerror.h>

namespace plateforme {

namespace {

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (a file cut short among them) and trace messages are ignored; the end of the data is
// noted, so that a picture decoded from a file cut short is known to be incomplete.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level == -1 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        reinterpret_cast<JpegErrorManager*>(cinfo->err)->endOfData = true;
}

void OutputMessage(j_common_ptr) {}

} // namespace

void InitJpegErrors(JpegErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
}

void ThrowJpegError(int code) {
    if (code == JERR_OUT_OF_MEMORY)
        throw EOutOfMemory();
    throw EJPEG(code);
}

} // namespace plateforme
