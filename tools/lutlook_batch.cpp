// lutlook-batch: applies a look to many photos from the command line, with the same engine,
// codecs and lookup images as the window.

#include "core/bitmap.h"
#include "core/colourtransform.h"
#include "core/filewriter.h"
#include "core/memorybudget.h"
#include "core/threading.h"
#include "engine/lookfile.h"
#include "engine/looks.h"
#include "engine/strength.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QThreadPool>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

const char *const Usage =
    "Usage: lutlook-batch (--look NAME | --lut FILE) (-o OUTPUT | --out-dir DIR) [options] "
    "INPUT...\n"
    "\n"
    "Applies a colour look to photos (PNG, JPEG, PPM) and writes the results.\n"
    "\n"
    "  --look NAME      chrome, warm, cool or landscape (the looks of lutlook);\n"
    "                   original writes the photo without a look\n"
    "  --lut FILE       a look from a file: a Hald image of any level (PNG, 8 or 16 bits)\n"
    "                   or a .cube file (3D or 1D)\n"
    "  -o OUTPUT        the output file, for a single INPUT\n"
    "  --out-dir DIR    write each INPUT as DIR/<its name>\n"
    "  --format png|jpg change the type of the files written to --out-dir\n"
    "  --quality Q      JPEG quality, 1 to 100 (default 92)\n"
    "  --force          replace existing files\n"
    "  --strength P     how much of the look, 0 to 100 % (default 100)\n"
    "  --strip          write no metadata and no colour profile (for sharing)\n"
    "  --to-srgb        convert the colours to sRGB and write an sRGB profile (for the web,\n"
    "                   where many viewers ignore profiles)\n"
    "  -h, --help       this text\n"
    "\n"
    "The output type follows the extension (.png, .jpg, .jpeg, .ppm). Photos are read upright\n"
    "(EXIF orientation applied). Metadata (EXIF, XMP, IPTC) and the colour profile are kept\n"
    "unless --strip is given. Files are written whole or not at all; an existing file is\n"
    "never replaced without --force. Exit status: 0 all done, 1 some input failed, 2 usage.\n";

// Qt's and the codecs' own diagnostics are not for the user: every failure is reported
// once, with the file's name and the reason.
void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "lutlook-batch: %s\n", qPrintable(message));
}

// Test seams, set only by the tests through the environment.
void installTestSeams()
{
    if (qEnvironmentVariableIsSet("LUTLOOK_TEST_NAMED_TEMPORARY"))
        FileWriter::Hooks::ForceNamedTemporary = true;
    if (qEnvironmentVariableIsSet("LUTLOOK_TEST_NO_ATOMIC_NO_REPLACE"))
        FileWriter::Hooks::ForceNamedTemporary = FileWriter::Hooks::NoAtomicNoReplace = true;
    if (qEnvironmentVariableIsSet("LUTLOOK_TEST_REPORT_PEAK"))
        std::atexit([] {
            // The most memory this process has held (its own, from its start).
            QFile status(QStringLiteral("/proc/self/status"));
            if (status.open(QIODevice::ReadOnly))
                for (const QByteArray &line : status.readAll().split('\n'))
                    if (line.startsWith("VmHWM:"))
                        std::fprintf(stderr, "peak: %s\n", line.mid(6).trimmed().constData());
        });
    if (qEnvironmentVariableIsSet("LUTLOOK_TEST_PAUSE_BEFORE_RENAME"))
        FileWriter::Hooks::BeforeRename = [] {
            std::fprintf(stderr, "renaming\n");
            std::fflush(stderr);
            ::sleep(60);
        };
    if (qEnvironmentVariableIsSet("LUTLOOK_TEST_PAUSE_BEFORE_COMMIT"))
        FileWriter::Hooks::BeforeCommit = [] {
            std::fprintf(stderr, "committing\n");
            std::fflush(stderr);
            ::sleep(60);
        };
}

// Why a folder cannot be made: the first part of its path that cannot be.
QString whyNoFolder(const QString &dir)
{
    QString path = QDir::cleanPath(QDir(dir).absolutePath());
    QStringList missing;
    while (!QFileInfo::exists(path) && path != QDir::rootPath()) {
        missing.prepend(path);
        path = QFileInfo(path).absolutePath();
    }
    if (!QFileInfo(path).isDir())
        return QString("%1 is a file, not a folder").arg(QDir::toNativeSeparators(path));
    for (const QString &part : missing)
        if (::mkdir(QFile::encodeName(part).constData(), 0777) != 0)
            return QString::fromLocal8Bit(std::strerror(errno));
    return QStringLiteral("unknown reason");
}

int usageError(const QString &message)
{
    std::fprintf(stderr, "lutlook-batch: %s\nTry 'lutlook-batch --help'.\n", qPrintable(message));
    return 2;
}

struct Job {
    QString input;
    QString output;
};

class Progress
{
public:
    Progress(int total, bool enabled) : m_total(total), m_enabled(enabled) { draw(); }
    void step()
    {
        ++m_done;
        draw();
    }
    void finish()
    {
        if (m_enabled)
            std::fprintf(stderr, "\n");
    }
    // Messages interleave with the bar: clear the line first.
    void message(const QString &text)
    {
        QMutexLocker lock(&m_mutex);
        if (m_enabled)
            std::fprintf(stderr, "\r\033[K");
        std::fprintf(stderr, "%s\n", qPrintable(text));
        drawLocked();
    }

private:
    void draw()
    {
        QMutexLocker lock(&m_mutex);
        drawLocked();
    }
    void drawLocked()
    {
        if (!m_enabled)
            return;
        constexpr int width = 30;
        const int done = m_done.load();
        const int filled = m_total ? done * width / m_total : width;
        std::fprintf(stderr, "\r[%s%s] %d/%d", QByteArray(filled, '#').constData(),
                     QByteArray(width - filled, ' ').constData(), done, m_total);
        std::fflush(stderr);
    }
    int m_total;
    bool m_enabled;
    std::atomic<int> m_done{0};
    QMutex m_mutex;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qInstallMessageHandler(quietMessages);
    BitmapCodecs::Configure();
    FileWriter::RemoveTemporariesOnInterrupt();
    installTestSeams();

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption look("look", "", "NAME");
    const QCommandLineOption lut("lut", "", "FILE");
    const QCommandLineOption output("o", "", "OUTPUT");
    const QCommandLineOption outDir("out-dir", "", "DIR");
    const QCommandLineOption format("format", "", "TYPE");
    const QCommandLineOption quality("quality", "", "Q");
    const QCommandLineOption force("force");
    const QCommandLineOption strip("strip");
    const QCommandLineOption toSrgb("to-srgb");
    const QCommandLineOption strength("strength", "", "P");
    const QCommandLineOption help(QStringList{"h", "help"});
    parser.addOptions(
        {look, lut, output, outDir, format, quality, force, strip, strength, toSrgb, help});
    if (!parser.parse(app.arguments()))
        return usageError(parser.errorText());
    if (parser.isSet(help)) {
        std::fputs(Usage, stdout);
        return 0;
    }
    const QStringList inputs = parser.positionalArguments();
    if (parser.isSet(look) == parser.isSet(lut))
        return usageError("give exactly one of --look and --lut");
    if (parser.isSet(output) == parser.isSet(outDir))
        return usageError("give exactly one of -o and --out-dir");
    if (inputs.isEmpty())
        return usageError("no input files");
    if (parser.isSet(output) && inputs.size() != 1)
        return usageError("-o takes a single input; use --out-dir for several");
    QString extension;
    if (parser.isSet(format)) {
        const QString f = parser.value(format).toLower();
        if (f == "png" || f == "jpg" || f == "ppm")
            extension = f;
        else if (f == "jpeg")
            extension = "jpg";
        else
            return usageError(
                QString("unknown format '%1' (png or jpg)").arg(parser.value(format)));
        if (parser.isSet(output))
            return usageError("--format goes with --out-dir; with -o the extension decides");
    }
    int jpegQuality = BitmapCodecs::DefaultJpegQuality;
    if (parser.isSet(quality)) {
        bool ok = false;
        jpegQuality = parser.value(quality).toInt(&ok);
        if (!ok || jpegQuality < 1 || jpegQuality > 100)
            return usageError(
                QString("--quality must be 1 to 100, not '%1'").arg(parser.value(quality)));
    }
    int percent = FullStrength;
    if (parser.isSet(strength)) {
        bool ok = false;
        QString text = parser.value(strength);
        if (text.endsWith('%'))
            text.chop(1);
        percent = text.toInt(&ok);
        if (!ok || percent < 0 || percent > FullStrength)
            return usageError(QString("--strength must be a whole number from 0 to 100, not '%1'")
                                  .arg(parser.value(strength)));
    }
    const QStringList writable = {"png", "jpg", "jpeg", "ppm"};
    if (parser.isSet(output) &&
        !writable.contains(QFileInfo(parser.value(output)).suffix().toLower()))
        return usageError(QString("cannot tell the type of '%1': end it in .png or .jpg")
                              .arg(parser.value(output)));
    if (parser.isSet(outDir)) {
        // A folder that does not exist yet is made, as users expect of an output folder.
        const QString dir = parser.value(outDir);
        if (FileWriter::NameTaken(dir) && !QFileInfo(dir).isDir())
            return usageError(QString("'%1' is not a folder").arg(dir));
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
            std::fprintf(stderr, "lutlook-batch: cannot make the folder %s: %s\n",
                         qPrintable(QDir::toNativeSeparators(dir)), qPrintable(whyNoFolder(dir)));
            return 1;
        }
    }

    // The look: a lookup image or a .cube lattice.
    TLookData chosenLook;
    bool withLook = true;
    try {
        if (parser.isSet(look)) {
            const TLook *chosen = FindLook(parser.value(look));
            if (!chosen) {
                QStringList names;
                for (const TLook &l : Looks())
                    if (l.Resource)
                        names << QString::fromLatin1(l.Name);
                return usageError(
                    QString("unknown look '%1' (%2)").arg(parser.value(look), names.join(", ")));
            }
            withLook = chosen->Resource != nullptr;
            if (withLook)
                chosenLook.Hald = LoadLookupImage(*chosen);
        } else {
            chosenLook = LoadLookFile(parser.value(lut));
            if (!chosenLook.Warning.isEmpty())
                std::fprintf(stderr, "lutlook-batch: warning: %s\n",
                             qPrintable(chosenLook.Warning));
        }
    } catch (const Exception &e) {
        std::fprintf(stderr, "lutlook-batch: %s\n", qPrintable(e.Message));
        return 1;
    }

    // What to write where; two inputs never share an output.
    QList<Job> jobs;
    QSet<QString> claimed;
    QStringList refused;
    for (const QString &input : inputs) {
        QString out;
        if (parser.isSet(output)) {
            out = parser.value(output);
        } else {
            const QFileInfo info(input);
            const QString name = extension.isEmpty()
                                     ? info.fileName()
                                     : info.completeBaseName() + QLatin1Char('.') + extension;
            out = QDir(parser.value(outDir)).filePath(name);
        }
        const QString key = QFileInfo(out).absoluteFilePath();
        if (claimed.contains(key)) {
            refused << QString("%1: another input is already written to %2")
                           .arg(QDir::toNativeSeparators(input), QDir::toNativeSeparators(out));
            continue;
        }
        claimed.insert(key);
        jobs.append({input, out});
    }

    Progress progress(int(inputs.size()), inputs.size() > 1 && isatty(STDERR_FILENO));
    for (const QString &r : refused)
        progress.message("lutlook-batch: " + r);
    std::atomic<int> failures{int(refused.size())};
    const bool overwrite = parser.isSet(force);
    const bool withMetadata = !parser.isSet(strip);
    const bool webColours = parser.isSet(toSrgb);
    // Decoded pixels, the look and the encoded file: about three copies of the picture (four
    // with a strength, which keeps the original beside the look).
    TMemoryBudget budget(TMemoryBudget::DefaultBytes());
    FileWriter::TWrittenFiles written; // two names of one file never replace each other

    auto process = [&](const Job &job, bool parallelRows) {
        try {
            // Any name taken, even by a link to nothing, counts: a write never goes through
            // a link. Checked again, atomically, when the file takes its name.
            if (QFileInfo(job.output).isDir())
                throw Exception(QString("Cannot save %1: a folder has that name")
                                    .arg(QDir::toNativeSeparators(job.output)));
            if (!overwrite && FileWriter::NameTaken(job.output))
                throw Exception(QString("%1 exists (use --force to replace it)")
                                    .arg(QDir::toNativeSeparators(job.output)));
            TMemoryBudget::Share share;
            BitmapCodecs::Photo photo =
                BitmapCodecs::DecodePhoto(job.input, [&](int w, int h, qint64 metadataBytes) {
                    share = budget.Take(qint64(w) * h * 4 * (percent < FullStrength ? 4 : 3) +
                                        metadataBytes);
                });
            if (withMetadata && !photo.MetadataWarnings.isEmpty())
                progress.message("lutlook-batch: warning: " +
                                 BitmapCodecs::MetadataWarning(job.input, photo.MetadataWarnings));
            TBitmap picture;
            picture.SetImage(std::move(photo.Image));
            TBitmap original;
            if (withLook && percent < FullStrength)
                original.Assign(&picture); // shared until the look writes the picture
            if (withLook) {
                if (parallelRows) {
                    TScopedMap mapped(picture, TMapAccess::ReadWrite);
                    if (mapped)
                        ApplyLookParallel(mapped.Data(), chosenLook);
                } else {
                    ApplyLook(picture, chosenLook);
                }
                ApplyStrength(original, picture, percent);
            }
            if (webColours) {
                QImage pixels = picture.Image();
                picture.SetImage(QImage()); // the only reference: converted in place
                QString problem;
                if (!ConvertToSrgb(pixels, photo.Metadata, &problem))
                    progress.message(QString("lutlook-batch: warning: %1: %2; it is written "
                                             "unconverted, with its own profile")
                                         .arg(QDir::toNativeSeparators(job.input), problem));
                picture.SetImage(std::move(pixels));
            }
            BitmapCodecs::SaveOptions options;
            options.JpegQuality = jpegQuality;
            options.Existing =
                overwrite ? FileWriter::Existing::Replace : FileWriter::Existing::Keep;
            // --strip drops what the file said, not what its pixels are (an alpha channel).
            TPhotoMetadata bare;
            bare.SetHadAlpha(photo.Metadata.HadAlpha());
            options.Metadata = withMetadata ? &photo.Metadata : &bare;
            QStringList writeWarnings;
            options.Warnings = &writeWarnings;
            options.Written = &written;
            try {
                BitmapCodecs::Encode(picture.Image(), job.output, options);
            } catch (const FileWriter::EExists &) {
                // Taken while this one was being made (by the user or another run).
                throw Exception(QString("%1 exists (use --force to replace it)")
                                    .arg(QDir::toNativeSeparators(job.output)));
            }
            for (const QString &w : writeWarnings)
                progress.message(QString("lutlook-batch: warning: %1: %2")
                                     .arg(QDir::toNativeSeparators(job.output), w));
        } catch (const std::exception &e) {
            ++failures;
            progress.message(QString("lutlook-batch: %1").arg(ExceptionMessage(e)));
        }
        progress.step();
    };

    if (jobs.size() == 1) {
        process(jobs[0], true); // one photo: its rows over all cores
    } else {
        // Several photos: whole files side by side, which also spreads decoding and encoding.
        TParallel::For(0, int(jobs.size()) - 1, [&](int i) { process(jobs[i], false); });
    }
    progress.finish();
    return failures.load() ? 1 : 0;
}
