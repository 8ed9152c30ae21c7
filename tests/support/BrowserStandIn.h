#pragma once

#include <QDesktopServices>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

// Stands in for the desktop's browser for one URL scheme while it exists: records the addresses it
// is asked to open and opens nothing until told to finish a sign-in.
class BrowserStandIn : public QObject
{
    Q_OBJECT

public:
    explicit BrowserStandIn(const QString &scheme = QStringLiteral("https")) : m_scheme(scheme)
    {
        QDesktopServices::setUrlHandler(m_scheme, this, "open");
    }
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(m_scheme); }

    QList<QUrl> opened;

    // Loads the last address it was asked to open and follows the platform's redirect back to the
    // app's listener, as a browser finishing a sign-in does.
    void finishLogin()
    {
        QNetworkRequest request(opened.last());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        QNetworkReply *reply = m_network.get(request);
        connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }

public slots:
    void open(const QUrl &url) { opened.append(url); }

private:
    QString m_scheme;
    QNetworkAccessManager m_network;
};
