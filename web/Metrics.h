// The metrics page, /metrics: the server's state as gauges (writers, jobs,
// spool, connections, configuration problems, build) and the counters and
// histograms the layers keep, in the text exposition format that monitoring
// servers scrape. Like the status, it names no users or client addresses.
#pragma once

#include "foundation/String.h"

struct Settings;

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

String metricsPage(const Settings& settings, int openConnections);
