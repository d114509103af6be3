/*
 * Gives an exception's text, preferring its Message over what().
 */
#include "types.h"

QString ExceptionMessage(const std::exception &e)
{
    if (auto *ex = dynamic_cast<const Exception *>(&e))
        return ex->Message;
    return QString::fromLocal8Bit(e.what());
}
