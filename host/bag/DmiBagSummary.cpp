#include "host/bag/DmiBagSummary.h"

#include <filesystem>

#include "host/bag/BagPrinter.h"
#include "host/bag/BagReader.h"

namespace host {

namespace {
constexpr std::uint16_t kDisplayStringType = 8;
}  // namespace

BagSummary summarizeBag(const std::string& libraryDir) {
    BagSummary s;
    s.location = locateBag(libraryDir);
    std::error_code ec;
    s.exists = std::filesystem::is_regular_file(s.location.absolutePath, ec);
    if (!s.exists) return s;

    BagDocument doc;
    if (!readBag(s.location.absolutePath, doc, s.error)) return s;
    s.read = true;
    s.problems = doc.problems;
    s.storeProblems = doc.storeProblems;
    for (const auto& group : doc.groups) {
        s.rowsPerGroup[group.id] = group.rows.size();
        for (const auto& row : group.rows) {
            // The rows the library itself would ignore are counted but lend no texts.
            if (!row.usedByLibrary) continue;
            BagRow& values = s.contents[group.id][row.row];
            for (const auto& a : row.attributes) {
                if (!a.wellFormed) continue;
                // Signed values are held sign-extended, so one conversion serves both kinds.
                if (a.isNumber)
                    values[a.id] = static_cast<std::int64_t>(a.number);
                else if (a.type == kDisplayStringType)
                    values[a.id] = a.text;
            }
        }
    }
    s.document = bagToJson(doc);
    return s;
}

}  // namespace host
