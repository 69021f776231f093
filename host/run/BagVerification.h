// After the fills: the bag read back and compared, group by group, with what this run's data
// buffers say the gatherers hold. A group is in the bag when it holds exactly the rows the
// fill writes (the rows found, or the placeholder row when the gatherer has no data), each
// with the identity the packet gives it (PCI IDs and place, EISA slot number, adapter ID),
// and, in every group but 7, a row index that names exactly those rows: a node naming a row
// the group does not hold, or a row that no node names, fails the check.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/bag/DmiBagSummary.h"
#include "host/run/RunRecord.h"

namespace host {

struct GroupCheck {
    std::uint32_t group = 0;
    std::uint32_t index = 0;  // the gatherer that filled it
    std::int32_t result = 0;  // what VUZI_FillDMIInfo returned
    bool hasData = false;     // rows of found hardware are due, not the placeholder row
    std::vector<std::uint32_t> expectedRows;
    bool exact = true;  // false: only "rows from 1 on, at least one" is known
    std::vector<std::uint32_t> foundRows;
    bool ok = false;
    std::string problem;  // why not, one sentence
};

// One check per DMI call of the run.
std::vector<GroupCheck> verifyBag(const RunRecord& run, const BagSummary& bag);

// Why the library could not have written the bag, as far as the file system tells: the
// folder missing, the bag a folder or a link, not writable, held or refused; empty when
// nothing explains it.
std::string bagTrouble(const BagSummary& bag);

// "rows 0 to 2", "row 1", "no rows", "rows 1, 3 and 4".
std::string describeRows(const std::vector<std::uint32_t>& rows);

}  // namespace host
