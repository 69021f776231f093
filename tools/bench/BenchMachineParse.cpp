// One parse of a machine file and nothing else: the file read, parsed as JSON and both of its
// components read as the providers read them. The benchmark sets it beside an inventory of a
// large machine file.
//   bench_machineparse FILE
#include <cstdio>

#include "formats/machine/MachineFileCheck.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_machineparse FILE\n");
        return 2;
    }
    const machine::MachineFileCheck check = machine::checkMachineFile(argv[1]);
    if (!check.ok) {
        std::fprintf(stderr, "bench_machineparse: %s: %s: %s\n", argv[1], check.key.c_str(),
                     check.reason.c_str());
        return 1;
    }
    return check.hardwareAccess && check.hardwareAccess->pci ? 0 : 1;
}
