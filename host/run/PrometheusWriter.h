// The inventory of one run as Prometheus metrics, for node_exporter's textfile collector:
// an info metric (value 1) per PCI function, physical slot, EISA slot and option-select
// adapter, the rows of each DMI group in the bag, and whether the run succeeded, how long it
// took and when it ended. A run that failed still gives its success 0 and its times.
#pragma once

#include <string>

#include "host/bag/DmiBagSummary.h"
#include "host/run/FirmwareSlots.h"
#include "host/run/LinkHealth.h"
#include "host/run/RunRecord.h"

namespace host {

struct RunOutcome {
    bool success = false;
    double durationSeconds = 0;
    double timestampSeconds = 0;  // the end of the run, seconds since 1970-01-01 UTC
};

// `bag` and `firmware` are null when the run ended before the bag was read; the firmware's
// view of each physical slot (its designation, type and usage) joins the library's. `links`
// gives the link gauges of each PCI Express function (none when null).
std::string prometheusMetrics(const RunRecord& run, const BagSummary* bag,
                              const FirmwareSlots* firmware, const RunOutcome& outcome,
                              const LinkHealth* links = nullptr);

}  // namespace host
