#pragma once
// Basic value types and failures shared by the whole program.

#include <QString>

#include <cmath>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>

using TAlphaColor = std::uint32_t;

struct TPointF {
    float X = 0;
    float Y = 0;
    TPointF() = default;
    TPointF(double x, double y) : X(float(x)), Y(float(y)) {}
    bool operator==(const TPointF &) const = default;
};

struct TRectF {
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    float Width() const { return Right - Left; }
    float Height() const { return Bottom - Top; }
};

class TObject
{
public:
    virtual ~TObject() = default;
};

using TProc = std::function<void()>;

// A failure with a message for the user. Handlers show Message; what() is for debuggers.
class Exception : public std::exception
{
public:
    explicit Exception(QString message) : Message(std::move(message)), m_utf8(Message.toUtf8()) {}
    const char *what() const noexcept override { return m_utf8.constData(); }
    QString Message;

private:
    QByteArray m_utf8;
};

// The text of any exception, for message boxes.
QString ExceptionMessage(const std::exception &e);

// Where the default handling below reports a failure: standard error until the user
// interface installs its error box.
void SetFailureReporter(void (*report)(const QString &text));
// The default handling of a failure that leaves an event handler or a queued step: its text
// is reported, and the program goes on. Call inside a catch block.
void HandleCurrentException();
// Runs f, handling a failure as above, so that no exception unwinds through Qt.
template <typename F> void Guarded(F &&f)
{
    try {
        f();
    } catch (...) {
        HandleCurrentException();
    }
}

// Nearest integer, exact halves to the even neighbour (the FPU's default mode).
inline double RoundHalfEven(double v)
{
    return std::nearbyint(v);
}

// A pixel count from a computed size: rounded half to even; a value that is not a
// number, infinite or out of range counts as 0.
inline int RoundPixels(double v)
{
    if (!std::isfinite(v))
        return 0;
    const double r = RoundHalfEven(v);
    if (r <= 0 || r > double(std::numeric_limits<int>::max()))
        return 0;
    return int(r);
}
