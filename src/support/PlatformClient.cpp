/*
 * Only the constructor and defaulted destructor; neither sets up state.
 */
#include "PlatformClient.h"

PlatformClient::PlatformClient(QObject *parent)
    : QObject(parent)
{
}

PlatformClient::~PlatformClient() = default;
