#include "host/bag/DmiBagLocation.h"

#include <filesystem>

#include "host/system/HostSystem.h"

namespace host {

BagLocation locateBag(const std::string& libraryDir) {
    BagLocation loc;
    std::string value;
    std::string where;
    const std::string sep(1, pathSeparator());
    switch (readMachineString(kBagRegistryKey, kBagRegistryValue, value, where)) {
        case platform::RegistryStatus::Found:
            loc.path = value + sep + kBagFileName;
            loc.how = std::string("the directory in ") + kBagRegistryValue + " of " + where;
            break;
        case platform::RegistryStatus::ValueMissing:
            loc.path = kBagFileName;
            loc.how = std::string("the current directory: ") + where + " has no " +
                      kBagRegistryValue + " value";
            break;
        case platform::RegistryStatus::KeyMissing: {
            bool available = false;
            bool nt = platformIsWinNT(libraryDir, available);
            std::string sys = nt ? systemDirectory() : std::string();
            if (nt && !sys.empty()) {
                loc.path = sys + sep + kBagFileName;
                loc.how = "the system directory: " + where + " does not exist";
            } else {
                loc.path = kBagFileName;
                loc.how =
                    "the current directory: " + where + " does not exist" +
                    (available ? " and the system is not Windows NT"
                               : " and there is no platform library (taken as not Windows NT)");
            }
            break;
        }
    }
    std::error_code ec;
    auto abs = std::filesystem::absolute(loc.path, ec);
    loc.absolutePath = ec ? loc.path : abs.lexically_normal().string();
    return loc;
}

}  // namespace host
