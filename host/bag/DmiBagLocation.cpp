/*
 * Works out where the bag file lies and, in `how`, a sentence saying why. The registry value
 * decides first; without the value the file is taken from the current directory, and without the
 * whole key the platform decides between the system directory and the current one. A value that
 * fails a check ends the search with `refused` set, and no other folder is tried in its place.
 */
#include "host/bag/DmiBagLocation.h"

#include <cstring>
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
        case platform::RegistryStatus::Unusable: {
            // Taken whole or not at all, as the library takes it: a value cut at a NUL, or
            // passed over for being long, would put the bag in another folder.
            const std::string named =
                std::string("the value ") + kBagRegistryValue + " of " + where;
            // Found and Unusable share these checks, so the bytes of the value decide, not the
            // status. The first check that fails gives the reason.
            if (const std::size_t nul = value.find('\0'); nul != std::string::npos) {
                loc.refused = named + " holds a NUL byte at offset " + std::to_string(nul) +
                              " of its " + std::to_string(value.size()) +
                              " bytes: the library places no bag by it";
            } else if (value.size() + 1 > kBagRegistryValueSize) {
                // The 1 added in the test is room for a closing NUL: with a limit of 100, 99 bytes
                // pass and 100 are refused.
                loc.refused = named + " is " + std::to_string(value.size()) +
                              " bytes long, more than the " +
                              std::to_string(kBagRegistryValueSize - 1) +
                              " the library reads: it places no bag by it";
            } else if (value.size() + sep.size() + std::strlen(kBagFileName) + 1 > kBagPathSize) {
                // Counts the whole path and its NUL: a 50-byte value and a 10-byte file name need
                // 50 + 1 + 10 + 1 = 62 bytes.
                loc.refused = named + " is " + std::to_string(value.size()) + " bytes long: with " +
                              sep + kBagFileName + " the path is longer than the " +
                              std::to_string(kBagPathSize - 1) +
                              " bytes a bag's path may be, and the library places no bag by it";
            }
            // Returns before `path` and `absolutePath` are set, so a caller must look at `refused`
            // before using either.
            if (!loc.refused.empty()) {
                loc.how = loc.refused;
                return loc;
            }
            loc.path = value + sep + kBagFileName;
            loc.how = std::string("the directory in ") + kBagRegistryValue + " of " + where;
            break;
        }
        case platform::RegistryStatus::ValueMissing:
            loc.path = kBagFileName;
            loc.how = std::string("the current directory: ") + where + " has no " +
                      kBagRegistryValue + " value";
            break;
        case platform::RegistryStatus::KeyMissing: {
            bool available = false;
            bool nt = platformIsWinNT(libraryDir, available);
            std::string sys = nt ? systemDirectory() : std::string();
            // An empty directory must not be joined: the separator alone before the file name
            // would point at the root.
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
    // Resolved against the current directory of this moment. lexically_normal works on the text
    // alone, so the file need not exist and links stay unresolved; if absolute fails, the path is
    // kept as built.
    std::error_code ec;
    auto abs = std::filesystem::absolute(loc.path, ec);
    loc.absolutePath = ec ? loc.path : abs.lexically_normal().string();
    return loc;
}

}  // namespace host
