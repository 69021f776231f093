// The bag as the host shows it: a readable dump and a JSON document of the store, every DMI
// group, row index, row and attribute, then the problems found.
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "host/bag/BagReader.h"

namespace host {

// Every group, its row index, every row and attribute with its type decoded and its
// value shown, then the problems found (if any).
bool dumpBag(const std::string& path, std::ostream& out, std::string& error,
             const BagReadOptions& options = {});
void dumpBag(const BagDocument& document, std::ostream& out);

// The same as JSON; null (and `error`) when the file cannot be read.
nlohmann::json bagToJson(const std::string& path, std::string& error,
                         const BagReadOptions& options = {});
nlohmann::json bagToJson(const BagDocument& document);

}  // namespace host
