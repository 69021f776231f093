/* The floor of a live inventory: a program that makes the configuration reads the live PCI
 * source makes (one listing of the functions, the 64-byte header of each function on buses 0
 * to 4, a lookup of each of those buses that has none) and nothing else. The benchmark runs it
 * as a process beside the inventory. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

int main(void) {
    unsigned char header[64];
    int busListed[5] = {0};
    unsigned long functions = 0, bytes = 0;
    DIR* dir = opendir("/sys/bus/pci/devices");
    if (!dir) return 1;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        unsigned bus = 0, device = 0, function = 0;
        if (sscanf(entry->d_name, "0000:%x:%x.%x", &bus, &device, &function) != 3 || bus > 4)
            continue;
        busListed[bus] = 1;
        char file[320];
        snprintf(file, sizeof file, "/sys/bus/pci/devices/%s/config", entry->d_name);
        const int fd = open(file, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const ssize_t got = read(fd, header, sizeof header);
        if (got > 0) bytes += (unsigned long)got;
        close(fd);
        ++functions;
    }
    closedir(dir);
    for (unsigned bus = 0; bus < 5; ++bus) {
        if (busListed[bus]) continue;
        char folder[48];
        snprintf(folder, sizeof folder, "/sys/class/pci_bus/0000:%02x", bus);
        struct stat st;
        (void)stat(folder, &st);
    }
    /* Something to show, so that nothing is left out as unused. */
    return functions && bytes >= functions * 16 ? 0 : 2;
}
