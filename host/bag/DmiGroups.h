// The DMI groups that the library's gatherers write, and which gatherer writes each.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct DmiGroupInfo {
    std::uint32_t id;
    const char* writer;  // the name of the gatherer whose FillDMIInfo writes the group
    const char* title;
};

// Groups 7, 19, 35, 36 and 37 in that order. Group 19 concerns all four gatherers (each
// flags itself for it), but only the layout gatherer writes its rows: asking another
// gatherer to fill group 19 would make it write its own group's placeholder row.
const std::vector<DmiGroupInfo>& dmiGroupInfos();

// The group's entry, or null for a group no gatherer of this library writes.
const DmiGroupInfo* findDmiGroupInfo(std::uint32_t id);

// What attribute `attribute` of a row of `group` holds ("vendor ID", "slot usage", ...), or
// null for an attribute the gatherers do not write.
const char* dmiAttributeName(std::uint32_t group, std::uint32_t attribute);

}  // namespace host
