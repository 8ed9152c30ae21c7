#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>
#include <chrono>

class QLocalServer;
class QLocalSocket;

// Keeps one running copy of the application per user. A later launch hands its link (or an empty line,
// meaning "show the main window") to the running copy over a local socket and exits.
//
// The socket lives in the user's runtime folder and only the user may connect to it. Each connection
// carries one line of at most maxMessageBytes of UTF-8; anything longer, unterminated or not UTF-8 is
// dropped, since any local program of the user could be the sender.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 4096;

    enum class ForwardResult {
        delivered, // a running copy took the message
        noPrimary, // nobody listens: this process should become the running copy
        failed,    // a running copy answered the connection but the message did not get through
    };

    enum class Launch {
        serving,    // this process is the running copy and listens for later launches
        handedOver, // a running copy took the message: this process should exit
        noAnswer,   // a running copy answered the connection but the message did not get through
        noChannel,  // nobody listens and no channel could be opened: later launches start new copies
    };

    // `name` tells copies of different builds apart (the URL scheme); it becomes part of a file name.
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Full path of the socket for this name; empty when the user has no private runtime folder.
    static QString socketPath(const QString &name);

    // Blocks for at most `timeout` (meant for start-up, before any window exists). An oversized
    // message is sent as an empty line, so the running copy still comes to the front.
    static ForwardResult forward(const QString &name, const QString &message,
                                 std::chrono::milliseconds timeout = std::chrono::milliseconds(3000));

    // What a launch does first: hands `message` to the running copy, or becomes the running copy
    // when there is none. Of copies launched at the same moment exactly one serves.
    Launch claimOrHandOver(const QString &message);

    // Starts listening; false when another copy answers or the socket cannot be created (the runtime
    // folder is unusable). Copies take turns through a lock file beside the socket, so probing for a
    // live copy, removing a stale socket and listening happen as one step.
    bool listen();
    bool isListening() const;

    // Widens the window between the probe and listening (tests of copies launched together).
    static void setListenDelayForTesting(std::chrono::milliseconds delay);

    // How long a connection may take to deliver its line.
    void setConnectionTimeout(std::chrono::milliseconds timeout) { m_connectionTimeout = timeout; }

signals:
    // An empty line arrived.
    void showRequested();
    // A non-empty line that parses as a URL arrived.
    void linkReceived(const QUrl &link);

private:
    void onNewConnection();
    void readLine(QLocalSocket *socket);
    void deliver(const QByteArray &line);

    QString m_name;
    QLocalServer *m_server = nullptr;
    std::chrono::milliseconds m_connectionTimeout{5000};
};
