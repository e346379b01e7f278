#include "common/dropped_error.h"

#include <spdlog/spdlog.h>

#include "common/mask_host_names.h"
#include "rx/errors.h"

void logDroppedError(const char* context, const std::exception_ptr& error) {
    spdlog::debug("{} failed: {}", context, maskHostNames(rx::what(error)));
}
