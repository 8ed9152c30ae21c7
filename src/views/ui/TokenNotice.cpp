/*
 * Builds one line per token source that the client reports unusable, joined by line breaks. With
 * no such source, the joined list is an empty string.
 */
#include "TokenNotice.h"

#include "PlatformClient.h"

#include <QStringList>

namespace TokenNotice {

QString text(const PlatformConfig &config)
{
    QStringList notes;
    for (const auto source : PlatformClient::unusableTokenSources(config)) {
        // The environment source names OV_TOKEN. Every other source is described as the
        // configuration file, and its path is quoted.
        if (source == PlatformClient::TokenSource::environment)
            notes << QStringLiteral("The token in OV_TOKEN isn’t used: it holds a line break, space or other "
                                    "character a token can’t carry.");
        else
            notes << QStringLiteral("The token saved for this host in ") + PlatformClient::configFilePath() +
                         QStringLiteral(" isn’t used: it holds a line break, space or other character a token "
                                        "can’t carry.");
    }
    return notes.join(u'\n');
}

} // namespace TokenNotice
