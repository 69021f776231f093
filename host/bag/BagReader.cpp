#include "host/bag/BagReader.h"

#include "host/system/SharedFileRead.h"

namespace host {

void decodeBag(const std::vector<unsigned char>& bytes, BagDocument& document,
               const BagReadOptions& options) {
    document.groups.clear();
    document.problems.clear();
    std::string path = document.store.path;
    document.store = BagStore{};
    document.store.path = path;
    decodeStore(bytes, options, document.store, document.problems);
    document.storeProblems = document.problems;
    if (options.decodeDmi) decodeDmi(bytes, document.store, document.groups, document.problems);
}

bool readBag(const std::string& path, BagDocument& document, std::string& error,
             const BagReadOptions& options) {
    std::vector<unsigned char> bytes;
    if (!readFileShared(path, options.maximumFileSize, bytes, error)) return false;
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
