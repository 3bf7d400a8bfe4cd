#pragma once

// The error number a service call fails with, for tests of the manager's services.

#include "address/console/service_error.h"

namespace testing_support {

// The error_number of the ServiceError that `action` raises, or 0 when it raises none.
int error_number_of(auto&& action)
{
    try {
        action();
    } catch (address::ServiceError const& error) {
        return error.error_number();
    }
    return 0;
}

} // namespace testing_support
