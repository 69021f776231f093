/*
 * Turns the bytes of a bag into one BagDocument: the store is decoded, then judged, then its DMI
 * rows are decoded, and the findings of both are joined. Reading by path and checking end in this
 * same decoding.
 */
#include "host/bag/BagReader.h"

#include "host/system/SharedFileRead.h"

namespace host {

void decodeBag(const std::vector<unsigned char>& bytes, BagDocument& document,
               const BagReadOptions& options) {
    // Only the path outlives the reset below, so a document used before brings no old groups or
    // findings into this decoding.
    std::string path = document.store.path;
    document = BagDocument{};
    document.store.path = path;
    std::vector<std::string> storeFaults;
    decodeStore(bytes, options, document.store, storeFaults);
    document.storeVerdict = judgeStore(bytes, document.store, storeFaults, options,
                                       document.storeFindings, document.notes);
    if (document.storeVerdict == StoreVerdict::Refused)
        document.storeProblems = document.storeFindings;
    // Without decodeDmi the reset leaves dmiProblems empty, and problems holds the store's
    // findings alone.
    if (options.decodeDmi)
        decodeDmi(bytes, document.store, document.groups, document.dmiProblems, document.notes);
    document.problems = document.storeFindings;
    document.problems.insert(document.problems.end(), document.dmiProblems.begin(),
                             document.dmiProblems.end());
}

bool readBagBytes(const std::string& path, std::vector<unsigned char>& bytes, std::string& error,
                  std::uint64_t limit) {
    return readFileShared(path, limit, bytes, error);
}

bool readBag(const std::string& path, BagDocument& document, std::string& error,
             const BagReadOptions& options) {
    std::vector<unsigned char> bytes;
    // A failed read returns before the document is touched, which keeps its former content.
    if (!readFileShared(path, options.maximumFileSize, bytes, error)) return false;
    // Must come before decodeBag, which carries the path over its reset.
    document.store.path = path;
    decodeBag(bytes, document, options);
    return true;
}

bool checkBag(const std::string& path, std::vector<std::string>& problems,
              const BagReadOptions& options) {
    problems.clear();
    BagDocument doc;
    std::string error;
    if (!readBag(path, doc, error, options)) {
        problems.push_back(error);
        return false;
    }
    problems = doc.problems;
    return problems.empty();
}

}  // namespace host
