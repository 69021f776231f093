// The page of one machine and the index page of several, each one self-contained HTML
// document: its style inline, no script, nothing fetched (the page forbids it in its own
// content security policy), so it opens from a file, offline. Readable on a phone (the
// drawing and the tree stack below each other on a narrow screen) and in print.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/html/MachinePicture.h"

namespace host::html {

// The page of the machine the host's JSON document `document` describes. `title` names the
// machine; `when` says when the run was (or when its document was written).
std::string machinePage(const nlohmann::json& document, const std::string& title,
                        const std::string& when);

struct IndexEntry {
    std::string page;  // the machine page's file name, beside the index
    MachinePicture picture;
};

// The index of a fleet: each machine with its outcome, slot fill and degraded links.
std::string indexPage(const std::vector<IndexEntry>& machines, const std::string& when);

}  // namespace host::html
