#include "host/system/VuziLibrary.h"

#include <vector>

namespace host {

std::vector<std::string> findVuziExports(const Module& module, VuziExports& exports) {
    exports = VuziExports{};
    std::vector<std::string> missing;
    auto need = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(module.symbol(name));
        if (!fn) missing.push_back(name);
    };
    need(exports.Init, "VUZI_Init");
    need(exports.FlagDMIInits, "VUZI_FlagDMIInits");
    need(exports.DMIInit, "VUZI_DMIInit");
    need(exports.Close, "VUZI_Close");
    need(exports.NumGatherers, "VUZI_NumGatherers");
    need(exports.Name, "VUZI_Name");
    need(exports.Update, "VUZI_Update");
    need(exports.FlagDMIUpdates, "VUZI_FlagDMIUpdates");
    need(exports.DMIUpdate, "VUZI_DMIUpdate");
    need(exports.GetDataBufLen, "VUZI_GetDataBufLen");
    need(exports.GetUniquePacketID, "VUZI_GetUniquePacketID");
    need(exports.FillDataBuf, "VUZI_FillDataBuf");
    need(exports.FillDMIInfo, "VUZI_FillDMIInfo");
    need(exports.Print, "VUZI_Print");
    need(exports.FlagDMIRefresh, "VUZI_FlagDMIRefresh");
    return missing;
}

bool VuziLibrary::open(const std::string& path, std::string& error) {
    path_ = path;
    exports_ = VuziExports{};
    std::string reason;
    module_ = Module::load(path, reason);
    if (!module_.loaded()) {
        error = "cannot load the library " + path + ": " + reason;
        return false;
    }
    std::vector<std::string> missing = findVuziExports(module_, exports_);
    if (missing.empty()) return true;
    error = "the library " + path + " lacks the export" + (missing.size() > 1 ? "s" : "");
    for (std::size_t i = 0; i < missing.size(); ++i) error += (i == 0 ? " " : ", ") + missing[i];
    module_.close();
    exports_ = VuziExports{};
    return false;
}

}  // namespace host
