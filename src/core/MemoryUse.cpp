#include "MemoryUse.h"

#include <QtGlobal>

#include <malloc.h>

namespace MemoryUse {

void keepFlat()
{
    // A setting in the environment (MALLOC_ARENA_MAX) is the user's and stays.
    if (!qEnvironmentVariableIsSet("MALLOC_ARENA_MAX"))
        mallopt(M_ARENA_MAX, 2);
}

} // namespace MemoryUse
