#pragma once
// Pictures carried inside the program, found by name.

#include <QFile>
#include <QString>

// A read-only stream over a named embedded resource; throws when there is none.
class TResourceStream : public QFile
{
public:
    explicit TResourceStream(const QString &name);
};
