#pragma once
// Errors that reach the user. Every failure the program shows carries its
// message; system errors add the errno and the path the system named.

#include <QString>
#include <exception>
#include <string>

namespace tarnwick::platform {

// Base of every error the program throws for the user to read. The message is
// an English sentence; views pass it through the localization before showing.
class Error : public std::exception {
public:
    explicit Error(QString message);
    const QString& localizedDescription() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_message;
    std::string m_utf8;
};

// A failed system call: errno and, where the call named one, the path.
class SystemError : public Error {
public:
    SystemError(int code, QString path = {});
    SystemError(int code, QString path, QString message);
    int code() const { return m_code; }
    const QString& path() const { return m_path; }

    // Throws a SystemError for the current errno.
    [[noreturn]] static void throwErrno(const QString& path = {});

private:
    int m_code;
    QString m_path;
};

// The message of any exception, for report lines such as "<name>: <message>".
QString describe(const std::exception& error);

} // namespace tarnwick::platform
