#pragma once

#include "PlatformConfig.h"

#include <QString>

// A token that cannot be sent is never used, so the account would only read as signed out; the
// views that show the account say where the token is. Empty when every token is usable.
namespace TokenNotice {
QString text(const PlatformConfig &config);
}
