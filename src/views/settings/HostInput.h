#pragma once

#include "PlatformConfig.h"

#include <QString>

namespace HostInput {

// What a host field holds for the configured host: the host as it must be typed to keep the same
// origin. The display host alone means https, so an http origin keeps its "http://" in front.
inline QString forConfig(const PlatformConfig &config)
{
    const QString &shown = config.host();
    return PlatformConfig(shown) == config ? shown : QStringLiteral("http://") + shown;
}

} // namespace HostInput
