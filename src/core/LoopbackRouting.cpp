#include "LoopbackRouting.h"

#include <QNetworkRequest>
#include <QUrl>

void LoopbackRouting::route(QNetworkRequest &request)
{
    QUrl url = request.url();
    const QString name = url.host();
    if (name.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0 &&
        !name.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return;
    QString authority = name;
    if (url.port() != -1)
        authority += QLatin1Char(':') + QString::number(url.port());
    request.setRawHeader("Host", authority.toUtf8());
    request.setPeerVerifyName(name);
    url.setHost(QStringLiteral("127.0.0.1"));
    request.setUrl(url);
}
