/*
 * Turns exceptions into text for one replaceable reporter, standard error by default. The reporter
 * is an atomic pointer, so threads may set and load it concurrently.
 */
#include "core/types.h"

#include <atomic>
#include <cstdio>

QString ExceptionMessage(const std::exception &e)
{
    if (auto *ex = dynamic_cast<const Exception *>(&e))
        return ex->Message;
    return QString::fromLocal8Bit(e.what());
}

namespace
{
void toStandardError(const QString &text)
{
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

std::atomic<void (*)(const QString &)> g_reporter{toStandardError};
} // namespace

void SetFailureReporter(void (*report)(const QString &text))
{
    g_reporter = report ? report : toStandardError;
}

void HandleCurrentException()
{
    const auto report = g_reporter.load();
    try {
        // Rethrows the exception being handled, so call this only inside a catch block; otherwise
        // the program terminates.
        throw;
    } catch (const std::exception &e) {
        report(ExceptionMessage(e));
    } catch (...) {
        report(QStringLiteral("Unknown error"));
    }
}
