#include "host/VuziLibrary.h"

#include <vector>

namespace host {

bool VuziLibrary::open(const std::string& path, std::string& error) {
    path_ = path;
    exports_ = VuziExports{};
    std::string reason;
    module_ = Module::load(path, reason);
    if (!module_.loaded()) {
        error = "cannot load the library " + path + ": " + reason;
        return false;
    }
    std::vector<std::string> missing;
    auto need = [&](auto& fn, const char* name) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(module_.symbol(name));
        if (!fn) missing.push_back(name);
    };
    need(exports_.Init, "VUZI_Init");
    need(exports_.FlagDMIInits, "VUZI_FlagDMIInits");
    need(exports_.DMIInit, "VUZI_DMIInit");
    need(exports_.Close, "VUZI_Close");
    need(exports_.NumGatherers, "VUZI_NumGatherers");
    need(exports_.Name, "VUZI_Name");
    need(exports_.Update, "VUZI_Update");
    need(exports_.FlagDMIUpdates, "VUZI_FlagDMIUpdates");
    need(exports_.DMIUpdate, "VUZI_DMIUpdate");
    need(exports_.GetDataBufLen, "VUZI_GetDataBufLen");
    need(exports_.GetUniquePacketID, "VUZI_GetUniquePacketID");
    need(exports_.FillDataBuf, "VUZI_FillDataBuf");
    need(exports_.FillDMIInfo, "VUZI_FillDMIInfo");
    need(exports_.Print, "VUZI_Print");
    need(exports_.FlagDMIRefresh, "VUZI_FlagDMIRefresh");
    if (missing.empty()) return true;
    error = "the library " + path + " lacks the export" + (missing.size() > 1 ? "s" : "");
    for (std::size_t i = 0; i < missing.size(); ++i) error += (i == 0 ? " " : ", ") + missing[i];
    module_.close();
    exports_ = VuziExports{};
    return false;
}

}  // namespace host
