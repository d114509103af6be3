// JPEG through libjpeg-turbo. The library reports damaged data (bad Huffman codes, stray
// bytes, an early end) as warnings and fills in grey; here every warning ends the decode.

#include "core/codecs.h"

#include <algorithm>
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
    jpeg_progress_mgr progress{};
    // While the colour profile is read: a damaged one is dropped, not the picture.
    bool collectWarnings = false;
    char warning[JMSG_LENGTH_MAX] = {};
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
    if (err->collectWarnings) {
        cinfo->err->format_message(cinfo, err->warning);
        return;
    }
    err->endedEarly = cinfo->err->msg_code == JWRN_JPEG_EOF;
    cinfo->err->format_message(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void silence(j_common_ptr) {}

// Failures end the call (errorExit), warnings too where decoding (emitMessage).
void attach(jpeg_error_mgr *pub, bool decoding)
{
    jpeg_std_error(pub);
    pub->error_exit = errorExit;
    if (decoding)
        pub->emit_message = emitMessage;
    pub->output_message = silence;
}

// A JPEG's colour profile, its chunks as the decoder reassembles them (in any order), once
// its header is read; a damaged profile is said in err->warning, not a failure.
QByteArray readIccProfile(jpeg_decompress_struct *cinfo, ErrorManager *err)
{
    QByteArray profile;
    JOCTET *icc = nullptr;
    unsigned int size = 0;
    err->collectWarnings = true;
    if (jpeg_read_icc_profile(cinfo, &icc, &size) && icc) {
        profile = QByteArray(reinterpret_cast<const char *>(icc), int(size));
        std::free(icc);
    }
    err->collectWarnings = false;
    return profile;
}

// libjpeg-turbo's advice for files from outside: bound the work a file can ask for. A
// progressive photo has about ten scans; each scan is another pass over every coefficient.
constexpr int MaxScans = 100;

void limitScans(j_common_ptr cinfo)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > MaxScans) {
        auto *err = reinterpret_cast<ErrorManager *>(cinfo->err);
        std::snprintf(err->message, sizeof err->message,
                      "the file has more than %d scans (a JPEG made to take endless work)",
                      MaxScans);
        std::longjmp(err->jump, 1);
    }
}

// How much data a file needs at the very least for the pixels it claims. A Huffman-coded JPEG
// spends at least one bit on every 8 × 8 block of its first component (even a progressive
// one, whose first scan holds every block's DC value), so it holds at most 512 pixels per
// byte; no photo comes near (a uniform grey one has about 100, real ones under 1). Arithmetic
// coding adapts to a block's likely content and can spend far less on a plain one (a blank
// page scan uses about 2,000 pixels per byte), so its bound is looser. A file that claims more
// is damaged or made to exhaust memory, and is refused before anything is allocated.
constexpr qint64 MaxHuffmanPixelsPerByte = 512;
constexpr qint64 MaxArithmeticPixelsPerByte = 65536;

// Arithmetic decoding meets no sign of data that ends early: at a marker it goes on with zero
// bits, silently. An encoder drops trailing zero bytes only where what follows decodes the
// same from zeros, which is plain picture; so rows well past the point where the decoder met
// the marker must be plain. Rows that are not mean the data ended before the picture.
bool plainRows(const QImage &image, int from)
{
    for (int y = std::max(0, from); y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        const QRgb first = line[0];
        for (int x = 1; x < image.width(); ++x) {
            const QRgb c = line[x];
            if (std::abs(qRed(c) - qRed(first)) > 2 || std::abs(qGreen(c) - qGreen(first)) > 2 ||
                std::abs(qBlue(c) - qBlue(first)) > 2)
                return false;
        }
    }
    return true;
}

enum class Outcome { Done, Refused, Failed };

// Everything between setjmp and a possible longjmp lives in the caller's frame or behind
// pointers, so nothing here is left indeterminate by the jump.
Outcome decompress(jpeg_decompress_struct *cinfo, ErrorManager *err, const QByteArray *data,
                   const Codecs::SizeCheck *check, Codecs::Decoded *out, QString *refusal)
{
    if (setjmp(err->jump))
        return Outcome::Failed;
    jpeg_create_decompress(cinfo);
    err->progress.progress_monitor = limitScans;
    cinfo->progress = &err->progress;
    jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(data->constData()),
                 static_cast<unsigned long>(data->size()));
    jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(cinfo, TRUE);
    out->IccProfile = readIccProfile(cinfo, err);
    if (err->warning[0])
        out->Warnings << QStringLiteral("its colour profile cannot be read (%1); it is dropped")
                             .arg(QString::fromLocal8Bit(err->warning));
    const qint64 claimed = qint64(cinfo->image_width) * cinfo->image_height;
    const qint64 perByte = cinfo->arith_code ? MaxArithmeticPixelsPerByte : MaxHuffmanPixelsPerByte;
    if (claimed > perByte * data->size()) {
        *refusal = QStringLiteral("the file claims %1 × %2 pixels, more than its %3 bytes can "
                                  "hold (it is damaged)")
                       .arg(cinfo->image_width)
                       .arg(cinfo->image_height)
                       .arg(data->size());
        return Outcome::Refused;
    }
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
    const bool watchMarker = cinfo->arith_code && !cinfo->progressive_mode;
    int markerRow = -1;
    while (int(cinfo->output_scanline) < h) {
        JSAMPROW row = out->Image.scanLine(int(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
        // A restart marker (RST0 to RST7) ends an interval, not the data.
        if (watchMarker && markerRow < 0 && cinfo->unread_marker != 0 &&
            (cinfo->unread_marker < 0xD0 || cinfo->unread_marker > 0xD7))
            markerRow = int(cinfo->output_scanline);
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
    // The decoder reads up to two rows of blocks ahead of the rows it gives out.
    if (markerRow >= 0 &&
        !plainRows(out->Image, markerRow + 3 * cinfo->max_v_samp_factor * DCTSIZE)) {
        *refusal = QStringLiteral("its arithmetic-coded data ends before the picture does (the "
                                  "file is damaged)");
        return Outcome::Refused;
    }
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
    if (!icc->isEmpty() && icc->size() <= Codecs::MaxJpegIccBytes)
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
    attach(&err.pub, true);
    cinfo.err = &err.pub;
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
    attach(&err.pub, false);
    cinfo.err = &err.pub;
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

QByteArray Codecs::JpegIccProfile(const QByteArray &data)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    attach(&err.pub, true);
    cinfo.err = &err.pub;
    QByteArray profile;
    struct Reader {
        static bool run(jpeg_decompress_struct *cinfo, ErrorManager *err, const QByteArray *data,
                        QByteArray *profile)
        {
            if (setjmp(err->jump))
                return false;
            jpeg_create_decompress(cinfo);
            jpeg_mem_src(cinfo, reinterpret_cast<const unsigned char *>(data->constData()),
                         static_cast<unsigned long>(data->size()));
            jpeg_save_markers(cinfo, JPEG_APP0 + 2, 0xFFFF);
            jpeg_read_header(cinfo, TRUE);
            *profile = readIccProfile(cinfo, err);
            return true;
        }
    };
    const bool read = Reader::run(&cinfo, &err, &data, &profile);
    jpeg_destroy_decompress(&cinfo);
    if (!read)
        throw Failure{QString::fromLocal8Bit(err.message)};
    return profile;
}
