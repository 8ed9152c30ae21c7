#pragma once

#include "PlatformError.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <expected>
#include <optional>

class QTcpServer;
class QTcpSocket;

// The short-lived listener of a browser sign-in: on 127.0.0.1 at a port the system picks, it reads one
// request head per connection, answers it with a small page and closes. The one request that carries a
// token and the expected state ends the wait. One instance serves one sign-in.
class LoopbackCallbackServer : public QObject
{
    Q_OBJECT

public:
    using Result = std::expected<QString, PlatformError>;

    explicit LoopbackCallbackServer(QObject *parent = nullptr);
    ~LoopbackCallbackServer() override;

    // 32 upper-case hex digits, fresh for each instance.
    QString expectedState() const { return m_expectedState; }

    // Opens the listener and returns its port.
    std::expected<quint16, PlatformError> start();
    // The first recorded result: a callback's token, or the error that ended the wait.
    QCoro::Task<Result> waitForToken();
    // Records a result unless one is recorded already; the first one stands.
    void finish(const Result &result);
    // Answers the callbacks held so far, and every later one, with the sign-in's outcome: the browser
    // is told it is signed in only once the session is stored and checked. The first call stands.
    void settle(bool signedIn);
    // Records a cancellation (unless a result stands), tells the held callbacks the sign-in failed
    // (unless settled), closes the listener and drops the connections whose head is still being read.
    // Answers already being written still go out.
    void stop();

    bool isListening() const;
    bool hasResult() const { return m_result.has_value(); }

    // A head of this many bytes or more is never answered.
    static constexpr qsizetype headLimit = 65536;
    // A connection that has not sent a whole head by then is closed unanswered. A browser sends its
    // request at once; what lingers only holds the listener's descriptors.
    static constexpr std::chrono::milliseconds headTimeout{5000};
    // At most this many connections are read at once; a new one closes the oldest, so a flood of idle
    // connections can never keep the browser's callback out.
    static constexpr int readingLimit = 64;
    // The first non-empty "\r\n"-separated line of a request head, or "".
    static QString requestLine(const QString &head);
    // What a request line is to this sign-in.
    struct Verdict
    {
        enum class Kind {
            other,        // not the callback (another path, a wrong state, no token): the wait goes on
            callback,     // the callback with a token that can be sent
            unusableToken // the callback, but its token cannot be sent in a header: the sign-in fails
        };
        Kind kind = Kind::other;
        QString token; // the callback's token, decoded

        bool operator==(const Verdict &) const = default;
    };
    static Verdict judge(const QString &requestLine, const QString &expectedState);
    // The whole answer on the wire: the success page for the callback, a page saying the sign-in failed
    // for an unusable token, else the not-found page.
    static QByteArray answer(Verdict::Kind kind);
    // The answer to a callback whose sign-in failed after the token arrived (it could not be stored or
    // checked, or the sign-in was cancelled).
    static QByteArray failedAnswer();
    // What the sign-in fails with when the platform sent the browser back with an unusable token.
    static PlatformError unusableTokenError();

signals:
    void resultRecorded();

private:
    void accept();
    void receive(QTcpSocket *socket);
    void respond(QTcpSocket *socket, const QString &line);
    void drop(QTcpSocket *socket);
    void send(QTcpSocket *socket, const QByteArray &answer);

    QString m_expectedState;
    QTcpServer *m_listener = nullptr;
    QHash<QTcpSocket *, QByteArray> m_reading; // connections whose head is not complete yet
    QList<QTcpSocket *> m_arrivals;            // the same connections, oldest first
    std::optional<Result> m_result;
    // Callbacks waiting for the sign-in's outcome, and that outcome once known.
    QList<QPointer<QTcpSocket>> m_held;
    std::optional<bool> m_signedIn;
};
