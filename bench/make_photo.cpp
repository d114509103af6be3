// Writes the benchmarks' photo-like test picture: make_photo FILE WIDTH HEIGHT
#include "common.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    return photoLike(atoi(argv[2]), atoi(argv[3])).save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
