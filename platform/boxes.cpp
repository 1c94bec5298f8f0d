#include "platform/naming.h"

#include <cstdlib>
#include <cstring>

namespace platform {

// Read on every call: a test may set the variable after start-up.
bool BoxesDisabled()
{
    const char* value = std::getenv("QM48_NO_BOXES");
    return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace platform
