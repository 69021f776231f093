// The run as one JSON document; its shape is described in host/README.md and kept stable.
#pragma once

#include <nlohmann/json.hpp>

#include "host/bag/DmiBagSummary.h"
#include "host/run/BagVerification.h"
#include "host/run/RunRecord.h"

namespace host {

// `trusted`: the rows this run wrote and found in the bag, which lend the packets their
// descriptions.
nlohmann::json runToJson(const RunRecord& run, const BagSummary* bag, const BagContents& trusted);

nlohmann::json bagChecksToJson(const std::vector<GroupCheck>& checks);

}  // namespace host
