// JPEG through libjpeg-turbo. The library reports damaged data (bad Huffman codes, stray
// bytes, an early end) as warnings and fills in grey; here every warning ends the decode.

#include "codecs.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

namespace
{
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool endedEarly = false;
};

[[noreturn]] void errorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void emitMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0)
        return; // trace messages
    auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
    err->endedEarly = cinfo->err->msg_code == JWRN_JPEG_EOF;
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void silence(j_common_ptr) {}

enum class Outcome { Done, Refused, Failed };

// Everything between setjmp and a possible longjmp lives in the caller's frame or behind
// pointers, so nothing here is left indeterminate by the jump.
Outcome decompress(jpeg_decompress_struct *cinfo, ErrorManager *err, const QByteArray *data,
                   const Codecs::SizeCheck *check, Codecs::Decoded *out, QString *refusal)
{
    if (setjmp(err->jump))
        return Outcome::Failed;
    jpeg_create_decompress(cinfo);
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(data->constData()),
                 static_cast<unsigned long>(data->size()));
    jpeg_read_header(cinfo, TRUE);
    try {
        (*check)(int(cinfo->image_width), int(cinfo->image_height));
    } catch (const Codecs::Failure &f) {
        *refusal = f.Reason;
        return Outcome::Refused;
    }
    const bool cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
#else
    cinfo->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
#endif
    jpeg_start_decompress(cinfo);
    const int w = int(cinfo->output_width), h = int(cinfo->output_height);
    out->Image = Codecs::NewPicture(w, h);
    if (out->Image.isNull()) {
        *refusal = QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h);
        return Outcome::Refused;
    }
    while (int(cinfo->output_scanline) < h) {
        JSAMPROW row = out->Image.scanLine(int(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
        if (cmyk) {
            // Adobe writes CMYK inverted, as almost every CMYK JPEG is.
            auto *px = reinterpret_cast<QRgb *>(row);
            for (int x = w - 1; x >= 0; --x) {
                const unsigned char *p = row + 4 * x;
                const int k = p[3];
                px[x] = qRgb(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
            }
        }
    }
    jpeg_finish_decompress(cinfo);
    return Outcome::Done;
}

Outcome compress(jpeg_compress_struct *cinfo, ErrorManager *err, const QImage *image, int quality,
                 const QByteArray *icc, unsigned char **buffer, unsigned long *size)
{
    if (setjmp(err->jump))
        return Outcome::Failed;
    jpeg_create_compress(cinfo);
    jpeg_mem_dest(cinfo, buffer, size);
    cinfo->image_width = JDIMENSION(image->width());
    cinfo->image_height = JDIMENSION(image->height());
    cinfo->input_components = 4;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    cinfo->in_color_space = JCS_EXT_BGRX;
#else
    cinfo->in_color_space = JCS_EXT_XRGB;
#endif
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, quality, TRUE);
    jpeg_start_compress(cinfo, TRUE);
    if (!icc->isEmpty())
        jpeg_write_icc_profile(cinfo, reinterpret_cast<const JOCTET *>(icc->constData()),
                               unsigned(icc->size()));
    while (int(cinfo->next_scanline) < image->height()) {
        auto row = const_cast<JSAMPROW>(image->constScanLine(int(cinfo->next_scanline)));
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return Outcome::Done;
}
} // namespace

bool Codecs::IsJpeg(const QByteArray &data)
{
    return data.startsWith("\xFF\xD8\xFF");
}

Codecs::Decoded Codecs::DecodeJpeg(const QByteArray &data, const SizeCheck &check)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.emit_message = emitMessage;
    err.pub.output_message = silence;
    Decoded out;
    QString refusal;
    const Outcome outcome = decompress(&cinfo, &err, &data, &check, &out, &refusal);
    jpeg_destroy_decompress(&cinfo);
    switch (outcome) {
    case Outcome::Done:
        return out;
    case Outcome::Refused:
        throw Failure{refusal};
    case Outcome::Failed:
        break;
    }
    if (err.endedEarly)
        throw Failure{QStringLiteral("the JPEG data ends early (the file is incomplete)")};
    throw Failure{QString::fromLocal8Bit(err.message)};
}

QByteArray Codecs::EncodeJpeg(const QImage &image, int quality, const QByteArray &iccProfile)
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = errorExit;
    err.pub.output_message = silence;
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    const Outcome outcome = compress(&cinfo, &err, &image, quality, &iccProfile, &buffer, &size);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes;
    if (outcome == Outcome::Done)
        bytes = QByteArray(reinterpret_cast<const char *>(buffer), qsizetype(size));
    std::free(buffer);
    if (outcome != Outcome::Done)
        throw Failure{QString::fromLocal8Bit(err.message)};
    return bytes;
}
