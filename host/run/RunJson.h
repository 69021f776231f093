// The run as one JSON document; its shape is described in host/README.md and kept stable.
#pragma once

#include <nlohmann/json.hpp>

#include "host/bag/DmiBagSummary.h"
#include "host/run/RunRecord.h"

namespace host {

nlohmann::json runToJson(const RunRecord& run, const BagSummary* bag);

}  // namespace host
