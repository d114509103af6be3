// Writes the desktop entry: the template, then the MIME types of every format the program
// opens, from the one table of formats.
//   make_desktop TEMPLATE OUTPUT

#include "core/formats.h"

#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_desktop TEMPLATE OUTPUT\n");
        return 2;
    }
    QFile in(QString::fromLocal8Bit(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "make_desktop: cannot read %s\n", argv[1]);
        return 1;
    }
    QByteArray entry = in.readAll();
    if (!entry.endsWith('\n'))
        entry += '\n';
    entry += "MimeType=" + Formats::MimeTypes().join(QLatin1Char(';')).toLatin1() + ";\n";
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(entry) != entry.size()) {
        std::fprintf(stderr, "make_desktop: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
