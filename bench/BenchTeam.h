#pragma once

#include "FakePlatformHost.h"

#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdio>

// What the benchmarks against the stand-in platform host share: a throw-away home folder, so the
// user's own configuration and settings are never touched, and a host serving a team of many sites,
// which OV_HOST and OV_TOKEN point at.
namespace BenchTeam {

inline QString siteName(int i)
{
    return QStringLiteral("site-%1").arg(i, 5, 10, QLatin1Char('0'));
}

// Every tenth site never deployed; the others on dates spread over a year.
inline QJsonObject siteFields(int i)
{
    QJsonObject fields;
    if (i % 10 != 0)
        fields.insert(QStringLiteral("deployedAt"), QStringLiteral("2024-%1-%2T%3:00:00Z")
                                                        .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                                                        .arg(1 + i % 28, 2, 10, QLatin1Char('0'))
                                                        .arg(i % 24, 2, 10, QLatin1Char('0')));
    return fields;
}

// False, after saying why, when the host cannot listen.
inline bool start(const QTemporaryDir &home, FakePlatformHost &host, int siteCount)
{
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    if (!host.listen()) {
        std::fprintf(stderr, "cannot listen on loopback\n");
        return false;
    }
    host.setIdentity(QJsonObject{
        {"id", "u1"}, {"name", "Bench"}, {"email", "bench@team.example"}, {"avatar", ""}, {"handle", "bench"}});
    for (int i = 0; i < siteCount; ++i)
        host.addSite(siteName(i), siteFields(i));
    qputenv("OV_HOST", host.origin().toUtf8());
    qputenv("OV_TOKEN", host.token().toUtf8());
    return true;
}

} // namespace BenchTeam
