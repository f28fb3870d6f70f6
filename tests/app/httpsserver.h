/*
 * Gives a test a real TLS endpoint whose answers it scripts. The constructor makes the key and
 * certificate and starts listening; each connection then gathers bytes in its own buffer until a
 * whole request is there, which is recorded, passed to the handler and answered. Handler and
 * recorded requests are plain members without a lock, so they belong to the thread whose event
 * loop runs the server, and that loop must keep running while a client waits. A test sets the
 * handler before the first request and calls trustInThisProcess() before its client connects.
 */
#pragma once
// A small HTTPS server on 127.0.0.1 for the tests of uploads and update
// checks. It makes its own certificate with the real openssl tool; only the
// test that calls trustInThisProcess() trusts it (production checks stay as
// they are). Each request is answered by the handler, then the connection
// closes. Runs in the test's event loop.

#include "support/testsupport.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>

#include <functional>
#include <memory>

namespace tarnwick::test {

struct HttpRequest {
    QByteArray method;
    // The second word of the request line as it was sent: a query stays in it and percent escapes
    // are not decoded.
    QByteArray path;
    // When a name is repeated, the last value replaces the earlier ones.
    QMap<QByteArray, QByteArray> headers; // names lower case
    QByteArray body;
};

struct HttpResponse {
    int status = 200;
    QByteArray body;
    // Written in this order. Content-Length and Connection are added by the server, so a handler
    // that lists them would send them twice.
    QList<QPair<QByteArray, QByteArray>> headers;
};

class HttpsServer {
public:
    using Handler = std::function<HttpResponse(const HttpRequest&)>;

    explicit HttpsServer(const QString& folder)
    {
        const QString key = folder + QStringLiteral("/key.pem");
        const QString certificate = folder + QStringLiteral("/cert.pem");
        // The alternative name carries the address because clients compare the host they connect
        // to with it. The -nodes option leaves the key without a passphrase, so it can be loaded
        // below as it is.
        const auto made = runCommand(QStringLiteral("/usr/bin/openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                QStringLiteral("-keyout"), key, QStringLiteral("-out"), certificate, QStringLiteral("-days"),
                QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                QStringLiteral("subjectAltName=IP:127.0.0.1")});
        // EXPECT and not ASSERT, which cannot be used in a constructor; the lines below run even
        // after a failure here.
        EXPECT_EQ(made.exitCode, 0) << made.standardError.toStdString();
        m_certificate = QSslCertificate(readFile(certificate));
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(m_certificate);
        // The algorithm has to match the ec key requested above, or the key would load as null.
        configuration.setPrivateKey(QSslKey(readFile(key), QSsl::Ec));
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
        // Set before listening, so that the first connection already gets the certificate.
        m_server.setSslConfiguration(configuration);
        QObject::connect(&m_server, &QTcpServer::pendingConnectionAvailable, [this] { acceptAll(); });
        // No port is given, so the system picks a free one and servers in parallel tests do not
        // collide; port() tells which.
        EXPECT_TRUE(m_server.listen(QHostAddress::LocalHost));
    }

    quint16 port() const { return m_server.serverPort(); }
    QString origin() const { return QStringLiteral("https://127.0.0.1:%1").arg(port()); }
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    const QList<HttpRequest>& requests() const { return m_requests; }

    // Lets this test process trust the server's certificate, and nothing more.
    void trustInThisProcess() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        // Adds to the default authorities and does not replace them. Only connections that take up
        // the default configuration after this call see the change.
        configuration.addCaCertificate(m_certificate);
        QSslConfiguration::setDefaultConfiguration(configuration);
    }

private:
    void acceptAll()
    {
        // One signal can stand for several waiting connections, so the queue is drained until it
        // returns null.
        while (QTcpSocket* connection = m_server.nextPendingConnection()) {
            // Shared with the lambda, because a request may arrive in several pieces and the bytes
            // must last from one readyRead to the next.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(connection, &QTcpSocket::readyRead, connection, [this, connection, buffer] {
                buffer->append(connection->readAll());
                const qsizetype end = buffer->indexOf("\r\n\r\n");
                // The blank line that ends the headers has not arrived; the next readyRead tries
                // again with more bytes.
                if (end < 0)
                    return;
                HttpRequest request;
                // Splitting at the line feed leaves a carriage return on the lines, which the
                // trimmed() calls remove.
                const QList<QByteArray> lines = buffer->left(end).split('\n');
                // For "GET /a HTTP/1.1" this gives GET and /a. value() yields an empty array where
                // a word is absent, so a malformed line does not index out of range.
                const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
                request.method = first.value(0);
                request.path = first.value(1);
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const qsizetype colon = lines[i].indexOf(':');
                    // Skips lines that have no colon or nothing before it.
                    if (colon > 0)
                        request.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
                }
                const qsizetype length = request.headers.value("content-length", "0").toLongLong();
                // The 4 is the length of the blank line's separator. With end at 100 and a length
                // of 20, the request is complete at 124 bytes; without a Content-Length the body
                // is empty.
                if (buffer->size() < end + 4 + length)
                    return;
                request.body = buffer->mid(end + 4, length);
                // Emptied so that a later readyRead does not answer the same request again.
                buffer->clear();
                // Recorded before the handler runs, so the handler already finds the current
                // request in requests().
                m_requests << request;
                const HttpResponse response = m_handler ? m_handler(request) : HttpResponse{404, {}, {}};
                QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " Answer\r\n";
                for (const auto& [name, value] : response.headers)
                    out += name + ": " + value + "\r\n";
                out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
                out += response.body;
                connection->write(out);
                // Closes only after the pending answer has been written; the disconnected signal
                // then deletes the socket.
                connection->disconnectFromHost();
            });
            QObject::connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
        }
    }

    QSslServer m_server;
    QSslCertificate m_certificate;
    Handler m_handler;
    QList<HttpRequest> m_requests;
};

} // namespace tarnwick::test
