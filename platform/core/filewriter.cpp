#include "core/filewriter.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <map>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace FileWriter::Hooks
{
std::function<long(int, const char *, long)> Write;
std::function<void()> BeforeCommit;
bool ForceNamedTemporary = false;
bool NoAtomicNoReplace = false;
std::function<int(int fd, unsigned mode)> Chmod;
std::function<void()> BeforeRename;
} // namespace FileWriter::Hooks

namespace
{
// Named temporary files of this process, for the interrupt handler: fixed slots of plain
// bytes, since a signal handler may touch nothing else.
constexpr int Slots = 64;
constexpr int PathBytes = 4096;
struct TemporarySlot {
    std::atomic<int> used{0};
    char path[PathBytes];
};
TemporarySlot g_temporaries[Slots];

int registerTemporary(const QByteArray &path)
{
    if (path.size() >= PathBytes)
        return -1;
    for (int i = 0; i < Slots; ++i) {
        int expected = 0;
        if (g_temporaries[i].used.compare_exchange_strong(expected, 2)) {
            std::memcpy(g_temporaries[i].path, path.constData(), std::size_t(path.size()) + 1);
            g_temporaries[i].used.store(1);
            return i;
        }
    }
    return -1;
}

void unregisterTemporary(int slot)
{
    if (slot >= 0)
        g_temporaries[slot].used.store(0);
}

void onInterrupt(int sig)
{
    for (auto &t : g_temporaries)
        if (t.used.load() == 1)
            ::unlink(t.path);
    std::signal(sig, SIG_DFL);
    ::raise(sig);
}

QString reason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

[[noreturn]] void failExists(const QString &fileName)
{
    throw FileWriter::EExists(
        QStringLiteral("Cannot save %1: it exists").arg(QDir::toNativeSeparators(fileName)));
}

[[noreturn]] void fail(const QString &fileName, const QString &why)
{
    throw Exception(
        QStringLiteral("Cannot save %1: %2").arg(QDir::toNativeSeparators(fileName), why));
}

// Short and hidden, so that a 255-byte target name still leaves room in its folder.
QByteArray temporaryName()
{
    static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray name(".lutlook-");
    for (int i = 0; i < 8; ++i)
        name += digits[QRandomGenerator::global()->bounded(36)];
    return name;
}

struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

int renameNoReplace(int dirfd, const char *from, const char *to)
{
    if (FileWriter::Hooks::NoAtomicNoReplace) {
        errno = EINVAL;
        return -1;
    }
#ifdef SYS_renameat2
    return int(::syscall(SYS_renameat2, dirfd, from, dirfd, to, RENAME_NOREPLACE));
#else
    errno = ENOSYS;
    return -1;
#endif
}

// How much is written before the disk is set to work on it.
constexpr qsizetype FlushBytes = qsizetype(8) << 20;

// Writes all bytes, through the test seam if one is set.
bool writeAll(int fd, const char *p, qsizetype left, int &error)
{
    while (left > 0) {
        const long chunk = long(std::min<qsizetype>(left, qsizetype(1) << 24));
        const long n = FileWriter::Hooks::Write ? FileWriter::Hooks::Write(fd, p, chunk)
                                                : long(::write(fd, p, std::size_t(chunk)));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0) {
            error = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}
} // namespace

struct FileWriter::TWrittenFiles::Data {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, QString> files;
    std::map<QByteArray, std::set<QByteArray>> names; // by folder: the names written there
};

namespace
{
// The entry of a folder that a lookup of `name` found when the folder lists no entry of
// exactly that name (a folder that does not tell upper from lower case); empty otherwise.
QByteArray otherSpelling(int dirfd, const QByteArray &name, const std::set<QByteArray> &candidates)
{
    const int fd = ::dup(dirfd);
    DIR *dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0)
            ::close(fd);
        return {};
    }
    ::rewinddir(dir);
    QByteArray found;
    bool exact = false;
    while (const dirent *e = ::readdir(dir)) {
        const QByteArray entry(e->d_name);
        if (entry == name) {
            exact = true;
            break;
        }
        if (found.isEmpty() && candidates.count(entry) &&
            QString::fromLocal8Bit(entry).compare(QString::fromLocal8Bit(name),
                                                  Qt::CaseInsensitive) == 0)
            found = entry;
    }
    ::closedir(dir);
    return exact ? QByteArray() : found;
}
} // namespace

FileWriter::TWrittenFiles::TWrittenFiles() : d(std::make_unique<Data>()) {}
FileWriter::TWrittenFiles::~TWrittenFiles() = default;

bool FileWriter::NameTaken(const QString &fileName)
{
    struct stat st;
    return ::lstat(QFile::encodeName(fileName).constData(), &st) == 0;
}

FileWriter::TFileId FileWriter::FileId(const QString &fileName)
{
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

void FileWriter::RemoveTemporariesOnInterrupt()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}

void FileWriter::WriteAtomically(const QString &fileName, const QByteArray &bytes,
                                 Existing existing, TWrittenFiles *written)
{
    // In parts, so that the disk starts on the first while the rest is still handed over.
    WriteAtomically(
        fileName,
        [&](const TPut &put, const TPutAt &) {
            for (qsizetype at = 0; at < bytes.size(); at += FlushBytes)
                put(bytes.constData() + at, std::min(FlushBytes, bytes.size() - at));
        },
        existing, written);
}

void FileWriter::WriteAtomically(const QString &fileName, const TProduce &produce,
                                 Existing existing, TWrittenFiles *written)
{
    const QFileInfo info(fileName);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray base = QFile::encodeName(info.fileName());
    if (base.isEmpty())
        fail(fileName, QStringLiteral("the name has no file part"));
    const bool keep = existing == Existing::Keep;

    Fd dir;
    dir.fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0)
        fail(fileName, reason(errno));

    struct stat target;
    const bool targetExists =
        ::fstatat(dir.fd, base.constData(), &target, AT_SYMLINK_NOFOLLOW) == 0;
    if (keep && targetExists)
        failExists(fileName);
    if (targetExists && S_ISDIR(target.st_mode))
        fail(fileName, QStringLiteral("a folder has that name"));
    // A pipe, a device or a socket is never replaced by a plain file, even when asked to
    // replace: what reads or writes it would lose it in silence.
    if (targetExists && (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode) ||
                         S_ISBLK(target.st_mode) || S_ISSOCK(target.st_mode)))
        fail(fileName, S_ISFIFO(target.st_mode)   ? QStringLiteral("a pipe (FIFO) has that name")
                       : S_ISSOCK(target.st_mode) ? QStringLiteral("a socket has that name")
                                                  : QStringLiteral("a device has that name"));

    // A replaced file keeps its permissions; a new one gets the usual ones.
    mode_t mode;
    if (targetExists && S_ISREG(target.st_mode)) {
        mode = target.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }

    Fd file;
    QByteArray named; // the temporary's name, when it has one
    int slot = -1;
    if (!Hooks::ForceNamedTemporary)
        file.fd = ::openat(dir.fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (file.fd < 0) {
        for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
            named = temporaryName();
            file.fd =
                ::openat(dir.fd, named.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (file.fd < 0 && errno != EEXIST)
                fail(fileName, reason(errno));
        }
        if (file.fd < 0)
            fail(fileName, QStringLiteral("no temporary name is free in its folder"));
        slot = registerTemporary(folder + '/' + named);
    }
    // Whatever happens from here on, a named temporary does not outlive this call.
    struct Cleanup {
        int dirfd;
        QByteArray &name;
        int slot;
        ~Cleanup()
        {
            if (!name.isEmpty())
                ::unlinkat(dirfd, name.constData(), 0);
            unregisterTemporary(slot);
        }
    } cleanup{dir.fd, named, slot};
    struct Claim { // a target name created empty to hold it (see below)
        int dirfd;
        QByteArray name;
        int slot = -1;
        ~Claim()
        {
            if (!name.isEmpty())
                ::unlinkat(dirfd, name.constData(), 0);
            unregisterTemporary(slot);
        }
    } claim{dir.fd, {}};

    qint64 handed = 0, flushing = 0;
    const auto put = [&](const char *data, qsizetype size) {
        int error = 0;
        if (!writeAll(file.fd, data, size, error))
            fail(fileName, reason(error));
        // The disk is set to work on what has come so far (without waiting for it), so that
        // the flush at the end waits for little more than the last part.
        handed += size;
        if (handed - flushing >= FlushBytes) {
            (void)::sync_file_range(file.fd, flushing, handed - flushing, SYNC_FILE_RANGE_WRITE);
            flushing = handed;
        }
    };
    const auto putAt = [&](qint64 at, const char *data, qsizetype size) {
        if (at < 0 || at + size > handed)
            fail(fileName, QStringLiteral("a part was written beyond the end"));
        while (size > 0) {
            const ssize_t n = ::pwrite(file.fd, data, std::size_t(size), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail(fileName, reason(n < 0 ? errno : ENOSPC));
            data += n, at += n, size -= n;
        }
    };
    produce(put, putAt);
    // Exactly the mode wanted (the creation masked it with the umask), where the filesystem
    // keeps modes at all: FAT through FUSE answers ENOSYS, and a file saved there is worth
    // more than its permission bits.
    if (Hooks::Chmod)
        Hooks::Chmod(file.fd, mode);
    else
        (void)::fchmod(file.fd, mode);
    if (::fsync(file.fd) != 0)
        fail(fileName, reason(errno));
    if (Hooks::BeforeCommit)
        Hooks::BeforeCommit();

    // The run's commits one at a time, so that each sees what the others made.
    std::unique_lock<std::mutex> commits;
    if (written) {
        commits = std::unique_lock<std::mutex>(written->d->mutex);
        struct stat now;
        if (::fstatat(dir.fd, base.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
            // The same file by inode (most filesystems), or by a spelling the folder lists
            // instead of this one (FUSE filesystems number each spelling apart).
            QString other;
            const auto it = written->d->files.find({now.st_dev, now.st_ino});
            if (it != written->d->files.end()) {
                other = it->second;
            } else if (const auto names = written->d->names.find(folder);
                       names != written->d->names.end()) {
                const QByteArray spelling = otherSpelling(dir.fd, base, names->second);
                if (!spelling.isEmpty())
                    other = QFile::decodeName(folder + '/' + spelling);
            }
            if (!other.isEmpty())
                fail(fileName, QStringLiteral("the folder does not tell upper from lower case, "
                                              "and %1 of this run has that name")
                                   .arg(QDir::toNativeSeparators(other)));
        }
    }

    if (named.isEmpty()) {
        // An unnamed file gets a name by a link, which never replaces anything.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(file.fd);
        const QByteArray linkName = keep ? base : temporaryName();
        // Named from here until the rename: the interrupt handler must know it.
        if (!keep)
            cleanup.slot = registerTemporary(folder + '/' + linkName);
        int linked =
            ::linkat(AT_FDCWD, self.constData(), dir.fd, linkName.constData(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT) // no /proc: the descriptor itself, where allowed
            linked = ::linkat(file.fd, "", dir.fd, linkName.constData(), AT_EMPTY_PATH);
        if (linked != 0) {
            const int e = errno;
            if (e == EEXIST && keep)
                failExists(fileName);
            fail(fileName, reason(e));
        }
        if (!keep) {
            named = linkName;
            if (Hooks::BeforeRename)
                Hooks::BeforeRename();
            if (::renameat(dir.fd, named.constData(), dir.fd, base.constData()) != 0)
                fail(fileName, reason(errno));
            named.clear();
        }
    } else if (keep) {
        int e = renameNoReplace(dir.fd, named.constData(), base.constData()) == 0 ? 0 : errno;
        if (e == 0) {
            named.clear();
        } else if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP) {
            // No rename-without-replace here: a hard link never replaces either (the
            // temporary name is then removed by the cleanup).
            if (Hooks::NoAtomicNoReplace)
                e = EPERM;
            else
                e = ::linkat(dir.fd, named.constData(), dir.fd, base.constData(), 0) == 0 ? 0
                                                                                          : errno;
            if (e == EPERM || e == EOPNOTSUPP) {
                // Neither (FAT, exFAT): the name is claimed by creating it, which fails if
                // anything has it, atomically everywhere; then the temporary replaces only
                // the empty file this call made. The claim goes on failure or interrupt.
                const int fd = ::openat(dir.fd, base.constData(),
                                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (fd < 0) {
                    e = errno;
                } else {
                    ::close(fd);
                    claim.name = base;
                    claim.slot = registerTemporary(folder + '/' + base);
                    if (Hooks::BeforeRename)
                        Hooks::BeforeRename();
                    if (::renameat(dir.fd, named.constData(), dir.fd, base.constData()) == 0)
                        e = 0, named.clear(), claim.name.clear();
                    else
                        e = errno;
                }
            }
        }
        if (e == EEXIST)
            failExists(fileName);
        if (e != 0)
            fail(fileName, reason(e));
    } else {
        if (::renameat(dir.fd, named.constData(), dir.fd, base.constData()) != 0)
            fail(fileName, reason(errno));
        named.clear();
    }
    ::fsync(dir.fd); // the new name itself on disk; a failure here loses nothing
    if (written) {
        struct stat made;
        if (::fstatat(dir.fd, base.constData(), &made, AT_SYMLINK_NOFOLLOW) == 0)
            written->d->files[{made.st_dev, made.st_ino}] = fileName;
        written->d->names[folder].insert(base);
    }
}
