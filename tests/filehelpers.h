#pragma once
// Real files for the tests: written, read back and listed in temporary folders.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of a folder, hidden ones included.
inline QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

inline QStringList entries(const QTemporaryDir &dir)
{
    return entries(dir.path());
}

inline quint32 crc32(const QByteArray &data)
{
    quint32 crc = 0xFFFFFFFFu;
    for (char c : data) {
        crc ^= quint8(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A file encoded by Qt's own writer (not by the program's codecs).
inline QByteArray encoded(const QImage &image, const char *format, int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

// A photo-like picture: smooth gradients with fine texture, so that it compresses as photos do.
inline QImage photoLike(int w, int h, quint32 seed = 1)
{
    QImage image(w, h, QImage::Format_RGB32);
    quint32 state = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const int n = int(state >> 28) - 8;
            line[x] = qRgb(qBound(0, x * 255 / w + n, 255), qBound(0, y * 255 / h + n, 255),
                           qBound(0, 128 + (x - y) * 64 / (w + h) + n, 255));
        }
    }
    return image;
}

// A program run to its end, its exit status (-1 when it cannot start or does not end by
// itself); in `dir` when given, its standard error kept in *err when asked. Started by
// posix_spawn, not a fork of this process: ThreadSanitizer loses track of the pool's threads
// once the process has forked, and reports the pool work after it as races.
inline int runTool(const QString &program, const QStringList &arguments, const QString &dir = {},
                   QByteArray *err = nullptr)
{
    std::vector<QByteArray> bytes{QFile::encodeName(program)};
    for (const QString &a : arguments)
        bytes.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray folder = QFile::encodeName(dir);
    if (!dir.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    std::FILE *errors = err ? std::tmpfile() : nullptr;
    if (errors)
        posix_spawn_file_actions_adddup2(&actions, fileno(errors), 2);
    pid_t pid = 0;
    int status = 0;
    const bool started =
        ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    const bool ended = started && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    if (errors) {
        QFile file;
        std::rewind(errors);
        if (file.open(errors, QIODevice::ReadOnly))
            *err = file.readAll();
        std::fclose(errors);
    }
    return ended ? WEXITSTATUS(status) : -1;
}
