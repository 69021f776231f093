/*
 * Reads the host's JSON documents and writes their HTML pages, either one page for a document
 * already in memory or a whole folder with an index. For a folder, the documents are collected and
 * sorted, then each is checked, rendered and written in turn, and the index is made from those
 * that succeeded. A bad document or a failed page does not stop the others but is remembered in
 * the exit status. Trouble with either folder ends the run before a page is written.
 */
#include "host/html/HtmlFiles.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "host/html/HtmlPage.h"
#include "host/run/HostRun.h"
#include "host/system/AtomicFile.h"

namespace host::html {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A JSON document of the host is a few megabytes at most; a file far larger is not one.
constexpr std::uintmax_t kMaxDocumentBytes = 64u << 20;

std::string stemOf(const std::string& path) {
    return fs::path(path).stem().string();
}

// The document's text, or empty with `error` set.
bool readDocument(const fs::path& path, json& doc, std::string& error) {
    std::error_code ec;
    // A pipe or a device would be read without end.
    if (!fs::is_regular_file(path, ec)) {
        error = ec ? "cannot be read: " + ec.message() : "is not a regular file";
        return false;
    }
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = "cannot be read: " + ec.message();
        return false;
    }
    // Checked before the buffer below is allocated, so an oversized file costs no memory. The
    // limit itself, 67108864 bytes, is still accepted.
    if (size > kMaxDocumentBytes) {
        error = "is " + std::to_string(size) + " bytes, larger than a host document can be";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot be opened";
        return false;
    }
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken ends up here; one that grew is read only up to
    // the old size.
    if (static_cast<std::uintmax_t>(in.gcount()) != size) {
        error = "cannot be read whole";
        return false;
    }
    // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
    // tested before the document is used.
    doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) {
        error = "is not JSON";
        return false;
    }
    // What every document of the host holds, a run refused or done.
    if (!doc.is_object() || !doc.contains("ok") || !doc["ok"].is_boolean() ||
        !doc.contains("exitStatus") || !doc.contains("errors")) {
        error =
            "is not a dovozir-host JSON document (it lacks \"ok\", \"exitStatus\" or "
            "\"errors\")";
        return false;
    }
    return true;
}

}  // namespace

std::string machineTitle(const json& doc) {
    // The order of the keys is their precedence: the first that holds a non-empty string wins.
    // Only the last extension is dropped, so "dumps/a.b.json" gives "a.b".
    for (const char* key : {"machineFile", "pciDump", "cfgmgrRecording", "smbiosDump"}) {
        auto it = doc.find(key);
        if (it != doc.end() && it->is_string() && !it->get<std::string>().empty())
            return stemOf(it->get<std::string>());
    }
    return "live system";
}

std::string utcTimeText(long long seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
#ifdef _WIN32
    // The Windows function takes the result first and the time second, the reverse of gmtime_r.
    gmtime_s(&tm, &t);
#else
    gmtime_r(&t, &tm);
#endif
    // The text takes 23 characters and a NUL for a four-digit year, so 40 bytes leave room to
    // spare.
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

std::string nowText() {
    using namespace std::chrono;
    return utcTimeText(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

bool writeMachinePage(const json& doc, const std::string& path, std::string& error) {
    return replaceFileAtomically(path, machinePage(doc, machineTitle(doc), nowText()), error);
}

int htmlFolder(const std::string& dir, const std::string& outDir, std::ostream& out,
               std::ostream& err) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        err << "dovozir-host: html: " << dir << ": "
            << (ec ? ec.message() : std::string("not a folder")) << '\n';
        return kExitCannotRun;
    }
    std::vector<fs::path> documents;
    // A failure to open the folder or to step to the next entry ends the loop just as the last
    // entry does, which is why `ec` is tested after it. Subfolders are not entered, and the
    // extension must be ".json" in lower case.
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // An entry that cannot be looked at is named when it is read, not taken for the
        // folder's failure.
        std::error_code entry;
        if (it->path().extension() == ".json" && !it->is_directory(entry))
            documents.push_back(it->path());
    }
    if (ec) {
        err << "dovozir-host: html: " << dir << ": " << ec.message() << '\n';
        return kExitCannotRun;
    }
    // The order in which a folder is iterated is unspecified; sorting gives the output and the
    // index the same order on every run.
    std::sort(documents.begin(), documents.end());
    if (documents.empty()) {
        err << "dovozir-host: html: " << dir << ": holds no *.json document\n";
        return kExitCannotRun;
    }
    // A folder that is already there is no error, so pages can be made again in the same place.
    fs::create_directories(outDir, ec);
    if (ec) {
        err << "dovozir-host: html: the folder " << outDir << ": " << ec.message() << '\n';
        return kExitCannotRun;
    }
    // Once set to a failure this stays so, whatever succeeds later, and is returned after the
    // index has been written.
    int status = kExitOk;
    std::vector<IndexEntry> entries;
    for (const fs::path& path : documents) {
        json doc;
        std::string error;
        if (!readDocument(path, doc, error)) {
            err << "dovozir-host: html: " << path.string() << ": " << error << '\n';
            status = kExitCannotRun;
            continue;
        }
        const std::string title = path.stem().string();
        // "index.json" must not become the index.
        const std::string page = title == "index" ? "index.json.html" : title + ".html";
        std::string when;
        // The time is optional: if it cannot be had, `when` stays empty and the page leaves the
        // line out.
        const auto written = fs::last_write_time(path, ec);
        if (!ec) {
            using namespace std::chrono;
            // The file clock may count from another epoch than the system clock, so the time is
            // converted before seconds since 1970 are taken from it.
            const auto sys = file_clock::to_sys(written);
            when = "document written " +
                   utcTimeText(duration_cast<seconds>(sys.time_since_epoch()).count());
        }
        const std::string target = (fs::path(outDir) / page).string();
        if (!replaceFileAtomically(target, machinePage(doc, title, when), error)) {
            // The message already names the file, so the path is not added as it is for
            // readDocument.
            err << "dovozir-host: html: " << error << '\n';
            status = kExitCannotRun;
            continue;
        }
        out << target << '\n';
        // Reached only after the page was written, so the index has no row for a failed one. If
        // every document failed, an index of no machines is still written.
        entries.push_back({page, buildMachinePicture(doc, title)});
    }
    const std::string index = (fs::path(outDir) / "index.html").string();
    std::string error;
    if (!replaceFileAtomically(index, indexPage(entries, nowText()), error)) {
        err << "dovozir-host: html: " << error << '\n';
        return kExitCannotRun;
    }
    out << index << '\n';
    return status;
}

}  // namespace host::html
