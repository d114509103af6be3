#pragma once
// Writing a file so that it is never lost, cut short or silently replaced.
//
// The bytes go to an unnamed temporary file in the target's folder (a short hidden name where
// the filesystem has no unnamed ones), every write and the final flush to disk are checked,
// and only then does the file take its name, in one step: either replacing what had the name
// (rename) or failing with "exists" if anything took the name meanwhile (link or
// rename-without-replace). A failure at any point leaves the target as it was.

#include "types.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace FileWriter
{
enum class Existing { Replace, Keep };

// Thrown when the name was taken and may not be replaced.
class EExists : public Exception
{
public:
    using Exception::Exception;
};

// A file made a part at a time: each part handed to `put`, in order; `putAt` writes again
// over bytes already put (a header naming where later parts lie).
using TPut = std::function<void(const char *data, qsizetype size)>;
using TPutAt = std::function<void(qint64 at, const char *data, qsizetype size)>;
using TProduce = std::function<void(const TPut &put, const TPutAt &putAt)>;

// The files one run has written, as the filesystem knows them (device and inode). Given to
// each write of the run, it refuses a name that reaches one of them again: on a folder that
// does not tell upper from lower case, "Photo.jpg" and "photo.jpg" are one file, and the
// second must not replace the first.
class TWrittenFiles
{
public:
    TWrittenFiles();
    ~TWrittenFiles();
    TWrittenFiles(const TWrittenFiles &) = delete;
    TWrittenFiles &operator=(const TWrittenFiles &) = delete;

private:
    friend void WriteAtomically(const QString &, const TProduce &, Existing, TWrittenFiles *);
    struct Data;
    std::unique_ptr<Data> d;
};

// Writes bytes as fileName. Throws Exception "Cannot save <file>: <reason>" (EExists
// "Cannot save <file>: it exists").
void WriteAtomically(const QString &fileName, const QByteArray &bytes, Existing existing,
                     TWrittenFiles *written = nullptr);

// The same for a file made a part at a time by `produce` (never whole in memory). Whatever
// `produce` throws leaves the target as it was and reaches the caller.
void WriteAtomically(const QString &fileName, const TProduce &produce, Existing existing,
                     TWrittenFiles *written = nullptr);

// True if anything has this name: a file, a folder, a link (even one pointing nowhere).
bool NameTaken(const QString &fileName);

// A file as the filesystem knows it (device and inode, through links): two names of one file
// have the same. Zero when nothing readable has the name.
struct TFileId {
    quint64 Device = 0, Inode = 0;
    bool operator==(const TFileId &) const = default;
    explicit operator bool() const { return Device != 0 || Inode != 0; }
};
TFileId FileId(const QString &fileName);

// Removes this process's named temporary files when it is interrupted (SIGINT, SIGTERM,
// SIGHUP), then ends it as the signal would have. Call once, early.
void RemoveTemporariesOnInterrupt();

// Test seams; production never sets them.
namespace Hooks
{
// Replaces write(2) for the file's data: return what write would, setting errno on failure.
extern std::function<long(int fd, const char *data, long size)> Write;
// Called once the data is on disk, before the file takes its name.
extern std::function<void()> BeforeCommit;
// Use a named temporary file even where unnamed ones exist.
extern bool ForceNamedTemporary;
// Behave as FAT and exFAT do: no rename-without-replace, no hard links.
extern bool NoAtomicNoReplace;
// Called when the file has a name of its own (a temporary one, or the claimed target on FAT)
// just before it takes the target's.
extern std::function<void()> BeforeRename;
// Replaces fchmod(2) for the file's mode.
extern std::function<int(int fd, unsigned mode)> Chmod;
} // namespace Hooks
} // namespace FileWriter
