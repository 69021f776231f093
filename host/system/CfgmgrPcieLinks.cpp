#include "host/system/CfgmgrPcieLinks.h"

#include "host/run/LinkSources.h"

#if defined(_WIN32)
#include "formats/cfgmgr/LiveCfgmgr.h"
#endif

namespace host {

LinkInputs liveCfgmgrLinkInputs() {
    const char* source = "the live configuration manager";
#if defined(_WIN32)
    return linkInputsFromCfgmgr(cfgmgr::liveDevices(), source);
#else
    LinkInputs none;
    none.source = source;
    return none;
#endif
}

}  // namespace host
