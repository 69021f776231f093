#include "host/DmiBagCommands.h"

#include "host/HostRun.h"

namespace host {

int bagDump(const std::string& file, bool, std::ostream&, std::ostream& err) {
    err << "dovozir-host: cannot read " << file << ": this build has no bag reader\n";
    return kExitCannotRun;
}

int bagCheck(const std::string& file, bool, std::ostream&, std::ostream& err) {
    err << "dovozir-host: cannot check " << file << ": this build has no bag reader\n";
    return kExitCannotRun;
}

}  // namespace host
