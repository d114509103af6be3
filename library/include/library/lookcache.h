#pragma once
// Looks read from their files once while the program runs: the parsed lattice, or why the
// file is not a look. A file whose size or time changed is read again. Past a memory cap the least
// recently used are dropped (and read again when asked for). Safe from any thread.

#include "engine/lookfile.h"

#include <QHash>
#include <QString>

#include <list>
#include <mutex>

class TLookCache
{
public:
    explicit TLookCache(qint64 capBytes = DefaultCap);
    static constexpr qint64 DefaultCap = 192ll << 20;

    struct Entry {
        TLookData Look;
        QString Error; // "Cannot load <file>: <reason>" (with the line of a .cube), or empty
    };
    Entry Get(const QString &fileName);
    // Drops a file's entry (it changed or vanished).
    void Forget(const QString &fileName);
    qint64 Bytes() const;
    int Count() const;

    // The program's one cache.
    static TLookCache &Shared();

    struct Stamp {
        qint64 Size = -1; // -1: no such file
        qint64 Modified = 0;
        bool operator==(const Stamp &) const = default;
    };

private:
    struct Slot {
        QString File;
        Entry Value;
        qint64 Bytes = 0;
        Stamp When; // of the file as it was read
    };
    static qint64 SizeOf(const Entry &entry);
    mutable std::mutex m_mutex;
    std::list<Slot> m_slots; // most recently used first
    QHash<QString, std::list<Slot>::iterator> m_index;
    qint64 m_bytes = 0;
    qint64 m_cap;
};
