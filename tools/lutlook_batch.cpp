// lutlook-batch: applies a look to many photos from the command line, with the same engine,
// codecs and lookup images as the window.

#include "batchinputs.h"
#include "batchoptions.h"
#include "batchrun.h"
#include "core/codecs.h"

#include "core/threading.h"
#include "develop/colourchain.h"
#include "develop/photoexport.h"
#include "engine/looks.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMutex>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <malloc.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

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
    qInstallMessageHandler(quietMessages);
    // A contact sheet writes the looks' names: that needs fonts, which a GUI application
    // object brings (drawn off screen: no display is needed).
    const bool sheet = std::any_of(argv + 1, argv + argc, [](const char *a) {
        return std::strcmp(a, "--sheet") == 0 || std::strcmp(a, "-sheet") == 0 ||
               std::strncmp(a, "--sheet=", 8) == 0;
    });
    if (sheet && !qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::unique_ptr<QCoreApplication> application =
        sheet ? std::make_unique<QGuiApplication>(argc, argv)
              : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication &app = *application;
    BitmapCodecs::Configure();
#ifdef M_MMAP_THRESHOLD
    // No view-sized pictures here to keep on the heap: a decoder's planes (a 24 MP HEIC's
    // brightness plane is 24 MB) are mapped apart and go back to the system when freed, so
    // that what the heap keeps for reuse does not add to a photo's peak (a 24 MP HEIC with no
    // look: 260 MB with the window's 32 MB, 243 with 16).
    mallopt(M_MMAP_THRESHOLD, 16 << 20);
#endif
    FileWriter::RemoveTemporariesOnInterrupt();
    installTestSeams();

    Batch::Parsed parsed = Batch::ParseOptions(app.arguments());
    if (!parsed.Value)
        return usageError(parsed.Error);
    QList<QByteArray> rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments << QByteArray(argv[i]);
    if (const QString why = Batch::GatherInputs(*parsed.Value, rawArguments); !why.isEmpty())
        return usageError(why);
    if (!parsed.Value->FilesFrom.isEmpty() && parsed.Value->Counted == 0)
        return usageError(QString("no input files: %1 lists none").arg(parsed.Value->FilesFrom));
    const Batch::Options &options = *parsed.Value;
    Codecs::SetRawHighlights(options.RawHighlights);
    if (options.Help) {
        std::fputs(Batch::Usage().toUtf8().constData(), stdout);
        return 0;
    }
    if (!options.SaveRecipe.isEmpty()) {
        // Written before any photo is read: never over one of them, even with --force.
        const FileWriter::TFileId id = FileWriter::FileId(options.SaveRecipe);
        for (const QString &input : options.Inputs)
            if (id && FileWriter::FileId(input) == id)
                return usageError(QString("--save-recipe %1 is one of the photos to read: the "
                                          "recipe is not written over it")
                                      .arg(QDir::toNativeSeparators(options.SaveRecipe)));
        try {
            Recipes::Write(options.SaveRecipe, options.Recipe,
                           options.Force ? FileWriter::Existing::Replace
                                         : FileWriter::Existing::Keep);
        } catch (const FileWriter::EExists &) {
            std::fprintf(stderr, "lutlook-batch: %s exists (use --force to replace it)\n",
                         qPrintable(QDir::toNativeSeparators(options.SaveRecipe)));
            return 1;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "lutlook-batch: %s\n", qPrintable(ExceptionMessage(e)));
            return 1;
        }
        if (options.Inputs.isEmpty())
            return 0;
    }
    if (!options.LearnFrom.isEmpty()) {
        try {
            std::fputs(qPrintable(Batch::Learn(options)), stdout);
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "lutlook-batch: %s\n", qPrintable(ExceptionMessage(e)));
            return 1;
        }
    }
    if (!options.Sheet.isEmpty()) {
        try {
            return Batch::WriteSheet(options, [](const QString &line) {
                std::fprintf(stderr, "%s\n", qPrintable(line));
            });
        } catch (const std::exception &e) {
            std::fprintf(stderr, "lutlook-batch: %s\n", qPrintable(ExceptionMessage(e)));
            return 1;
        }
    }
    if (!options.OutDir.isEmpty()) {
        // A folder that does not exist yet is made, as users expect of an output folder.
        const QString &dir = options.OutDir;
        if (FileWriter::NameTaken(dir) && !QFileInfo(dir).isDir())
            return usageError(QString("'%1' is not a folder").arg(dir));
        if (!QFileInfo(dir).isDir() && !QDir().mkpath(dir)) {
            std::fprintf(stderr, "lutlook-batch: cannot make the folder %s: %s\n",
                         qPrintable(QDir::toNativeSeparators(dir)), qPrintable(whyNoFolder(dir)));
            return 1;
        }
    }

    // The look: a lookup image or a .cube lattice (none for original).
    TLookData chosenLook;
    const TLook *builtIn = nullptr; // loaded as the chain is made
    try {
        if (!options.Look.isEmpty()) {
            const TLook *chosen = FindLook(options.Look);
            if (!chosen) {
                QStringList names;
                for (const TLook &l : Looks())
                    if (l.Resource)
                        names << QString::fromLatin1(l.Name);
                return usageError(
                    QString("unknown look '%1' (%2)").arg(options.Look, names.join(", ")));
            }
            if (chosen->Resource && !options.ExportLook.isEmpty())
                chosenLook.Hald = LoadLookupImage(*chosen);
            else if (chosen->Resource)
                builtIn = chosen;
        } else if (!options.LookFile.isEmpty()) {
            chosenLook = LoadLookFile(options.LookFile);
            if (!chosenLook.Warning.isEmpty())
                std::fprintf(stderr, "lutlook-batch: warning: %s\n",
                             qPrintable(chosenLook.Warning));
        }
    } catch (const Exception &e) {
        // A look named by the recipe: the recipe is named too, where it is to be mended.
        const bool ofRecipe = !options.LookGiven && !options.LookFile.isEmpty();
        std::fprintf(stderr, "lutlook-batch: %s%s\n", qPrintable(e.Message),
                     ofRecipe ? qPrintable(QString(" (the look of the recipe %1)")
                                               .arg(QDir::toNativeSeparators(options.RecipeFile)))
                              : "");
        return 1;
    }

    if (!options.ExportLook.isEmpty()) {
        try {
            if (const QString note = Batch::ExportLook(options, chosenLook); !note.isEmpty())
                std::fprintf(stderr, "lutlook-batch: %s\n", qPrintable(note));
            return 0;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "lutlook-batch: %s\n", qPrintable(ExceptionMessage(e)));
            return 1;
        }
    }

    // The photos a cull chose, and how many it left.
    const qsizetype given = options.Inputs.size();
    if (const int skipped = Batch::ChooseInputs(*parsed.Value); !options.Chosen.isEmpty())
        std::fprintf(stderr, "lutlook-batch: %d of %d photos skipped (not %s)\n", skipped,
                     int(given), qPrintable(options.Chosen));
    QStringList refused;
    const QList<Batch::Job> jobs = Batch::PlanJobs(options, &refused);
    Progress progress(int(options.Inputs.size()),
                      options.Inputs.size() > 1 && isatty(STDERR_FILENO));
    for (const QString &r : refused)
        progress.message("lutlook-batch: " + r);
    for (const Batch::Job &job : jobs)
        if (options.ShownAs.contains(job.Input))
            progress.message(QString("lutlook-batch: %1: its name is not valid UTF-8: read by the "
                                     "bytes of its name, written as %2")
                                 .arg(QDir::toNativeSeparators(options.Shown(job.Input)),
                                      QDir::toNativeSeparators(job.Output)));
    std::atomic<int> failures{int(refused.size())}, misuses{0};
    TMemoryBudget budget(TMemoryBudget::DefaultBytes());
    FileWriter::TWrittenFiles written;
    // A Hald look's lattice is made for whole photos (where the recipe leaves the look as it
    // is), and a built-in look loaded, on a thread of their own while the first photo is opened.
    auto lattice = [builtIn, look = chosenLook, plain = !options.Recipe.AdjustsColour()]() mutable {
        if (builtIn)
            look.Hald = LoadLookupImage(*builtIn);
        if (plain)
            look.Lattice = MakeLattice(look.Hald.get(), true);
        return look;
    };
    const TColourChain colour = builtIn || chosenLook.Hald
                                    ? TColourChain(options.Recipe, std::move(lattice))
                                    : TColourChain(options.Recipe, chosenLook);
    const Batch::Run run{options, colour, budget, written,
                         [&](const QString &line) { progress.message(line); }};
    auto process = [&](const Batch::Job &job, TRows rows) {
        try {
            Batch::ProcessFile(job, run, rows);
        } catch (const PhotoExport::ECropOutside &e) {
            // The command line's mistake, not the photo's: nothing of it is written.
            ++misuses;
            progress.message(
                QString("lutlook-batch: %1: the crop of %2, %3: not written")
                    .arg(QDir::toNativeSeparators(job.Input), options.CropFrom, e.Message));
        } catch (const std::exception &e) {
            ++failures;
            progress.message(
                QString("lutlook-batch: %1")
                    .arg(ExceptionMessage(e).replace(job.Input, options.Shown(job.Input))));
        }
        progress.step();
    };
    if (jobs.size() == 1) {
        process(jobs[0], TRows::Pool); // one photo: its rows over all cores
    } else {
        // Several photos: whole files side by side, which also spreads decoding and encoding.
        TParallel::For(0, int(jobs.size()) - 1, [&](int i) { process(jobs[i], TRows::Caller); });
    }
    progress.finish();
    return misuses.load() ? 2 : failures.load() ? 1 : 0;
}
