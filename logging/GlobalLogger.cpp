/*
 * Holds the process-wide logger pointer; while it is null, SERVICE_LOG formats nothing.
 */
#include "logging/Logger.h"

std::shared_ptr<Tessik::v0_2::Logger> g_logger;
