/*
 * Builds the exceptions that carry a readable message, with error code and path for system calls,
 * and turns a caught exception back into text.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace tarnwick::platform {

// The UTF-8 copy lives in the object so that the pointer what() returns stays valid as long as it
// does.
Error::Error(QString message) : m_message(std::move(message)), m_utf8(m_message.toStdString()) {}

static QString systemMessage(int code)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    const char* text = strerror_r(code, buffer, sizeof buffer);
    QString message = QString::fromLocal8Bit(text);
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    return message;
}

SystemError::SystemError(int code, QString path)
    : SystemError(code, std::move(path), systemMessage(code))
{
}

SystemError::SystemError(int code, QString path, QString message)
    : Error(std::move(message)), m_code(code), m_path(std::move(path))
{
}

void SystemError::throwErrno(const QString& path)
{
    // Must run straight after the failed call, before anything else changes errno.
    throw SystemError(errno, path);
}

QString describe(const std::exception& error)
{
    if (auto* ours = dynamic_cast<const Error*>(&error))
        return ours->localizedDescription();
    return QString::fromUtf8(error.what());
}

} // namespace tarnwick::platform
