// smbios-dump MACHINE_FILE OUTPUT: writes the dmidecode dump of a machine file's SMBIOS table.
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/smbiosdump/SmbiosDump.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: smbios-dump MACHINE_FILE OUTPUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "smbios-dump: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    std::vector<std::uint8_t> table;
    std::string error;
    if (!smbiosdump::machineFileTable(text.str(), table, error)) {
        std::cerr << "smbios-dump: " << argv[1] << ": " << error << "\n";
        return 1;
    }
    const std::vector<std::uint8_t> file = smbiosdump::dumpFile(table);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()),
              static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::cerr << "smbios-dump: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
