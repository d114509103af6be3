// JPEG through libjpeg-turbo. The library reports damaged data (bad Huffman codes, stray
// bytes, an early end) as warnings and fills in grey; here every warning ends the decode.

#include "core/codecs.h"
#include "formatentries.h"

#include <QImageReader>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>

#include <memory>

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

[[noreturn]] void fail(const ErrorManager &err)
{
    if (err.endedEarly)
        throw Codecs::Failure{QStringLiteral("the JPEG data ends early (the file is incomplete)")};
    throw Codecs::Failure{QString::fromLocal8Bit(err.message)};
}
} // namespace

// Everything between setjmp and a possible longjmp lives here, behind the object, so nothing
// is left indeterminate by the jump.
struct Codecs::JpegRowReader::State {
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    QByteArray data;
    bool created = false;
    bool cmyk = false;
    bool watchMarker = false;
    int markerRow = -1;
    QByteArray icc;
    QStringList warnings;
    qint64 mostPixels = 0; // above it, decoded smaller by the DCT (half, a quarter, an eighth)

    Outcome start(const SizeCheck &check, QString *refusal)
    {
        if (setjmp(err.jump))
            return Outcome::Failed;
        jpeg_create_decompress(&cinfo);
        created = true;
        err.progress.progress_monitor = limitScans;
        cinfo.progress = &err.progress;
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char *>(data.constData()),
                     static_cast<unsigned long>(data.size()));
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
        icc = readIccProfile(&cinfo, &err);
        if (err.warning[0])
            warnings << QStringLiteral("its colour profile cannot be read (%1); it is dropped")
                            .arg(QString::fromLocal8Bit(err.warning));
        const qint64 claimed = qint64(cinfo.image_width) * cinfo.image_height;
        const qint64 perByte =
            cinfo.arith_code ? MaxArithmeticPixelsPerByte : MaxHuffmanPixelsPerByte;
        if (claimed > perByte * data.size()) {
            *refusal = QStringLiteral("the file claims %1 × %2 pixels, more than its %3 bytes "
                                      "can hold (it is damaged)")
                           .arg(cinfo.image_width)
                           .arg(cinfo.image_height)
                           .arg(data.size());
            return Outcome::Refused;
        }
        try {
            check(int(cinfo.image_width), int(cinfo.image_height));
        } catch (const Codecs::Failure &f) {
            *refusal = f.Reason;
            return Outcome::Refused;
        }
        // As small as keeps at least mostPixels.
        cinfo.scale_num = 1;
        cinfo.scale_denom = 1;
        if (mostPixels > 0)
            for (unsigned d = 8; d >= 2; d /= 2)
                if (qint64((cinfo.image_width + d - 1) / d) * ((cinfo.image_height + d - 1) / d) >=
                    mostPixels) {
                    cinfo.scale_denom = d;
                    break;
                }
        cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
#else
        cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_ARGB;
#endif
        jpeg_start_decompress(&cinfo);
        watchMarker = cinfo.arith_code && !cinfo.progressive_mode;
        return Outcome::Done;
    }

    Outcome read(uchar *rows, qsizetype stride, int count)
    {
        if (setjmp(err.jump))
            return Outcome::Failed;
        const int w = int(cinfo.output_width);
        const int end = int(cinfo.output_scanline) + count;
        // Where the rows are looked at one by one, one at a time; else as many as the
        // decoder gives at once.
        const int step = watchMarker || cmyk ? 1 : 16;
        while (int(cinfo.output_scanline) < end) {
            JSAMPROW pointers[16];
            const int first = int(cinfo.output_scanline);
            const int n = std::min(step, end - first);
            for (int i = 0; i < n; ++i)
                pointers[i] = rows + (first - (end - count) + i) * stride;
            jpeg_read_scanlines(&cinfo, pointers, JDIMENSION(n));
            // A restart marker (RST0 to RST7) ends an interval, not the data.
            if (watchMarker && markerRow < 0 && cinfo.unread_marker != 0 &&
                (cinfo.unread_marker < 0xD0 || cinfo.unread_marker > 0xD7))
                markerRow = int(cinfo.output_scanline);
            if (cmyk) {
                // Adobe writes CMYK inverted, as almost every CMYK JPEG is.
                auto *px = reinterpret_cast<QRgb *>(pointers[0]);
                for (int x = w - 1; x >= 0; --x) {
                    const unsigned char *p = pointers[0] + 4 * x;
                    const int k = p[3];
                    px[x] = qRgb(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
                }
            }
        }
        return Outcome::Done;
    }

    Outcome finish()
    {
        if (setjmp(err.jump))
            return Outcome::Failed;
        jpeg_finish_decompress(&cinfo);
        return Outcome::Done;
    }

    ~State()
    {
        if (created)
            jpeg_destroy_decompress(&cinfo);
    }
};

Codecs::JpegRowReader::JpegRowReader(const QByteArray &data, const SizeCheck &check,
                                     qint64 mostPixels)
    : m_state(new State)
{
    attach(&m_state->err.pub, true);
    m_state->cinfo.err = &m_state->err.pub;
    m_state->data = data;
    m_state->mostPixels = mostPixels;
    QString refusal;
    const Outcome outcome = m_state->start(check, &refusal);
    if (outcome == Outcome::Done)
        return;
    // The constructor throws, so no destructor runs: the state goes here.
    const std::unique_ptr<State> state(m_state);
    m_state = nullptr;
    if (outcome == Outcome::Refused)
        throw Failure{refusal};
    fail(state->err);
}

Codecs::JpegRowReader::~JpegRowReader()
{
    delete m_state;
}

int Codecs::JpegRowReader::Width() const
{
    return int(m_state->cinfo.output_width);
}

int Codecs::JpegRowReader::Height() const
{
    return int(m_state->cinfo.output_height);
}

QByteArray Codecs::JpegRowReader::IccProfile() const
{
    return m_state->icc;
}

QStringList Codecs::JpegRowReader::Warnings() const
{
    return m_state->warnings;
}

bool Codecs::JpegRowReader::NeedsWholePicture() const
{
    return m_state->cmyk || m_state->watchMarker;
}

void Codecs::JpegRowReader::Read(uchar *rows, qsizetype stride, int count)
{
    if (m_state->read(rows, stride, count) != Outcome::Done)
        fail(m_state->err);
}

void Codecs::JpegRowReader::Finish()
{
    if (m_state->finish() != Outcome::Done)
        fail(m_state->err);
}

int Codecs::JpegRowReader::PlainFrom() const
{
    // The decoder reads up to two rows of blocks ahead of the rows it gives out.
    return m_state->markerRow < 0
               ? -1
               : m_state->markerRow + 3 * m_state->cinfo.max_v_samp_factor * DCTSIZE;
}

namespace
{
// The encoded file grows in a QByteArray (doubling), never in a buffer the library may have
// moved: a compression given up half-way leaves nothing to free twice.
struct ByteDestination {
    jpeg_destination_mgr pub;
    QByteArray bytes;

    static void init(j_compress_ptr cinfo) { grow(cinfo, 0, 1 << 16); }
    // Called when the library has filled the whole buffer; it does not keep free_in_buffer
    // up to date before the call, so the buffer counts as full whatever that says.
    static boolean empty(j_compress_ptr cinfo)
    {
        auto *d = reinterpret_cast<ByteDestination *>(cinfo->dest);
        grow(cinfo, d->bytes.size(), d->bytes.size() * 2);
        return TRUE;
    }
    static void term(j_compress_ptr cinfo)
    {
        auto *d = reinterpret_cast<ByteDestination *>(cinfo->dest);
        d->bytes.truncate(d->bytes.size() - qsizetype(d->pub.free_in_buffer));
    }
    // The buffer made `size` bytes, of which the first `used` are written; the rest offered
    // to the library.
    static void grow(j_compress_ptr cinfo, qsizetype used, qsizetype size)
    {
        auto *d = reinterpret_cast<ByteDestination *>(cinfo->dest);
        try {
            d->bytes.resize(size);
        } catch (const std::bad_alloc &) {
            ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
        }
        d->pub.next_output_byte = reinterpret_cast<JOCTET *>(d->bytes.data()) + used;
        d->pub.free_in_buffer = std::size_t(size - used);
    }
};
} // namespace

struct Codecs::JpegRowWriter::State {
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    ByteDestination destination{};
    bool created = false;

    Outcome start(int width, int height, int quality, const QByteArray &icc, bool fullChroma)
    {
        if (setjmp(err.jump))
            return Outcome::Failed;
        jpeg_create_compress(&cinfo);
        created = true;
        destination.pub.init_destination = ByteDestination::init;
        destination.pub.empty_output_buffer = ByteDestination::empty;
        destination.pub.term_destination = ByteDestination::term;
        cinfo.dest = &destination.pub;
        cinfo.image_width = JDIMENSION(width);
        cinfo.image_height = JDIMENSION(height);
        cinfo.input_components = 4;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        cinfo.in_color_space = JCS_EXT_BGRX;
#else
        cinfo.in_color_space = JCS_EXT_XRGB;
#endif
        jpeg_set_defaults(&cinfo);
        jpeg_set_quality(&cinfo, quality, TRUE);
        if (fullChroma)
            for (int c = 0; c < cinfo.num_components; ++c)
                cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
        // A restart at each row of blocks: a picture's strips encoded apart join into these
        // bytes (jpegstrips.cpp).
        cinfo.restart_in_rows = 1;
        jpeg_start_compress(&cinfo, TRUE);
        if (!icc.isEmpty() && icc.size() <= Codecs::MaxJpegIccBytes)
            jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET *>(icc.constData()),
                                   unsigned(icc.size()));
        return Outcome::Done;
    }

    Outcome write(const uchar *rows, qsizetype stride, int count)
    {
        if (setjmp(err.jump))
            return Outcome::Failed;
        const int end = int(cinfo.next_scanline) + count;
        while (int(cinfo.next_scanline) < end) {
            JSAMPROW pointers[16];
            const int first = int(cinfo.next_scanline);
            const int n = std::min(16, end - first);
            for (int i = 0; i < n; ++i)
                pointers[i] = const_cast<JSAMPROW>(rows + (first - (end - count) + i) * stride);
            jpeg_write_scanlines(&cinfo, pointers, JDIMENSION(n));
        }
        return Outcome::Done;
    }

    Outcome finish()
    {
        if (setjmp(err.jump))
            return Outcome::Failed;
        jpeg_finish_compress(&cinfo);
        return Outcome::Done;
    }

    ~State()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

Codecs::JpegRowWriter::JpegRowWriter(int width, int height, int quality,
                                     const QByteArray &iccProfile, bool fullChroma)
    : m_state(new State)
{
    attach(&m_state->err.pub, false);
    m_state->cinfo.err = &m_state->err.pub;
    if (m_state->start(width, height, quality, iccProfile, fullChroma) == Outcome::Done)
        return;
    const std::unique_ptr<State> state(m_state);
    m_state = nullptr;
    fail(state->err);
}

Codecs::JpegRowWriter::~JpegRowWriter()
{
    delete m_state;
}

void Codecs::JpegRowWriter::Write(const uchar *rows, qsizetype stride, int count)
{
    if (m_state->write(rows, stride, count) != Outcome::Done)
        fail(m_state->err);
}

QByteArray Codecs::JpegRowWriter::Finish()
{
    if (m_state->finish() != Outcome::Done)
        fail(m_state->err);
    return std::move(m_state->destination.bytes);
}

bool Codecs::IsJpeg(const QByteArray &data)
{
    return data.startsWith("\xFF\xD8\xFF");
}

Codecs::Decoded Codecs::DecodeJpeg(const QByteArray &data, const SizeCheck &check,
                                   qint64 mostPixels)
{
    JpegRowReader reader(data, check, mostPixels);
    Decoded out;
    out.IccProfile = reader.IccProfile();
    out.Warnings = reader.Warnings();
    const int w = reader.Width(), h = reader.Height();
    out.Image = Codecs::NewPicture(w, h);
    if (out.Image.isNull())
        throw Failure{QStringLiteral("not enough memory for %1 × %2 pixels").arg(w).arg(h)};
    reader.Read(out.Image.bits(), out.Image.bytesPerLine(), h);
    reader.Finish();
    if (const int from = reader.PlainFrom(); from >= 0 && !plainRows(out.Image, from))
        throw Failure{QStringLiteral("its arithmetic-coded data ends before the picture does (the "
                                     "file is damaged)")};
    return out;
}

QByteArray Codecs::EncodeJpeg(const QImage &image, int quality, const QByteArray &iccProfile,
                              bool fullChroma)
{
    JpegRowWriter writer(image.width(), image.height(), quality, iccProfile, fullChroma);
    writer.Write(image.constBits(), image.bytesPerLine(), image.height());
    return writer.Finish();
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

namespace
{
TLoaded loadJpeg(const QByteArray &data, const Codecs::SizeCheck &check,
                 const TLoadOptions &options)
{
    TLoaded out;
    out.Pixels = Codecs::DecodeJpeg(data, check, options.MostPixels);
    out.MetadataWarnings = out.Pixels.Warnings;
    out.Metadata = TPhotoMetadata::ReadJpeg(data, out.Pixels.IccProfile, &out.MetadataWarnings);
    out.Orientation = out.Metadata.Orientation();
    return out;
}

QByteArray encodeJpeg(const QImage &image, const TEncodeOptions &options)
{
    // No alpha in a JPEG: translucent pixels are written as they show over black.
    return Codecs::EncodeJpeg(image.format() == QImage::Format_ARGB32
                                  ? image.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                  : image,
                              options.Quality, options.IccProfile, options.FullChroma);
}
} // namespace

TFormat FormatEntries::Jpeg()
{
    return {
        .Id = TFormatId::Jpeg,
        .Name = "JPEG",
        .Suffixes = {"jpg", "jpeg"},
        .MimeTypes = {"image/jpeg"},
        .Recognise = [](const QByteArray &head, const QString &) { return Codecs::IsJpeg(head); },
        .Load = loadJpeg,
        .OpenRows = JpegRows,
        .PeekSize = [](QFile &file, const QByteArray &) { return QImageReader(&file).size(); },
        .Encode = encodeJpeg,
        .Embed = EmbedByLibrary,
        .WriteRows = JpegSink,
        .RowsHeldWhole = true,
        .ProfileLimit = Codecs::MaxJpegIccBytes,
        .InSaveDialog = true,
        .HasQuality = true,
        .HoldsLook = true};
}
