#include "plateforme/formats/JpegErrors.h"

#include "plateforme/io/Errors.h"

#include <jerror.h>

namespace plateforme {

namespace {

[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (a file cut short among them) and trace messages are ignored; the end of the data and
// the loss of pixel data are noted, so that a picture decoded from a file cut short or broken is
// known to be incomplete. Extraneous bytes before a marker are not counted: they are often mere
// padding in whole files.
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level != -1)
        return;
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    switch (cinfo->err->msg_code) {
    case JWRN_JPEG_EOF:
        err->endOfData = true;
        break;
    case JWRN_HIT_MARKER:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE:
    case JWRN_MUST_RESYNC:
        err->corruptData = true;
        break;
    default:
        break;
    }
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
