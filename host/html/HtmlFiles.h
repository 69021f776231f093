// The pages written to disk: a machine's page beside a run (--html FILE), and the pages of a
// folder of the host's JSON documents with their index (`dovozir-host html DIR -o OUTDIR`).
//
// Each page is replaced whole (host/system/AtomicFile): its contents go to a temporary file
// in the same folder, are flushed, and the rename over the old page is the one step that
// makes the new page visible. A reader opening the page before the rename sees the old page
// (or none), after it the new one, never a part; a process killed before the rename leaves
// a ".<name>.<pid>.<n>.tmp" file, which the next write of the same page removes. In a
// folder's run the machine pages are written first and the index last, so a link on the
// index leads to a page already written. The replacement is AtomicFile's, whose readers'
// view PrometheusTest's AReaderNeverSeesAHalfWrittenFile proves; HtmlFilesTest proves the
// pages and the index of a folder, and that a bad document is named and left out.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

namespace host::html {

// The name of the machine a document describes: its machine file, dump or recording, or
// "live system".
std::string machineTitle(const nlohmann::json& document);

// The time as the pages tell it, "2027-01-03 16:20:00 UTC".
std::string utcTimeText(long long secondsSinceEpoch);
std::string nowText();

// Writes the page of `document` to `path`; on failure `error` names the file and why.
bool writeMachinePage(const nlohmann::json& document, const std::string& path, std::string& error);

// One page per "*.json" host document in `dir` (in name order), named after it, and
// index.html, into `outDir` (made when missing). A file that is not such a document is named
// on `err` and left out; the exit status is then 1 (kExitCannotRun), as it is when `dir`
// holds no document or a page cannot be written.
int htmlFolder(const std::string& dir, const std::string& outDir, std::ostream& out,
               std::ostream& err);

}  // namespace host::html
