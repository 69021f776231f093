// dovozir-host: loads the bus-inventory library, drives its gatherers in the order the
// library expects, and reports what they found; reads bag files back.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "host/bag/BagRepair.h"
#include "host/bag/DmiBagCommands.h"
#include "host/html/HtmlFiles.h"
#include "host/run/HostRun.h"
#include "host/run/Recording.h"
#include "host/system/HostSystem.h"

#ifndef DOVOZIR_VERSION
// Used when the build passes no version; --version prints it.
#define DOVOZIR_VERSION "unknown"
#endif

#ifndef DOVOZIR_INSTALLED_LIBRARY_DIR
// Relative to the program's folder, not to the current directory. It must stay a string literal,
// because the help text of --library joins it to its neighbours at compile time.
#define DOVOZIR_INSTALLED_LIBRARY_DIR "../lib/dovozir"
#endif

namespace fs = std::filesystem;

namespace {

// Paths given on the command line are taken relative to the directory the host was started
// in, before --data-dir changes it.
// The library the host loads when none is named: the one beside the program (as the build
// leaves them), else the one in the installed library folder relative to the program's.
std::string defaultLibrary() {
    fs::path dir = host::programDirectory();
    fs::path beside = dir / host::defaultLibraryFileName();
    std::error_code ec;
    // The error_code form makes a folder that cannot be examined count as \"not there\" instead of
    // throwing out of main.
    if (fs::exists(beside, ec)) return beside.string();
    // Folding the \"..\" is done on the text alone: a program in /usr/bin gives /usr/lib/dovozir,
    // and symbolic links are not followed.
    fs::path installed =
        (dir / DOVOZIR_INSTALLED_LIBRARY_DIR / host::defaultLibraryFileName()).lexically_normal();
    // When neither file exists the path beside the program is returned all the same, so the caller
    // has a path to try and to name.
    return fs::exists(installed, ec) ? installed.string() : beside.string();
}

// Makes a path independent of later changes of directory: \"dumps/../a.bin\" given in /work
// becomes /work/a.bin. An empty path must stay empty, since that is how an option that was not
// given is told from one that was. If the current directory cannot be found out, the path comes
// back as typed.
std::string absolute(const std::string& path) {
    if (path.empty()) return path;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// The group a --group value names: one of the groups the library writes, in decimal.
std::optional<std::uint32_t> groupNumber(const std::string& text) {
    // Comparing with the number's own decimal text instead of parsing means that \"07\", \"+7\"
    // and \"7 \" are refused, and that a very long number cannot overflow into a valid one.
    for (const std::uint32_t g : {7u, 19u, 35u, 36u, 37u})
        if (text == std::to_string(g)) return g;
    return std::nullopt;
}

// A value as the error line shows it: control bytes as \xNN, so that it stays one line.
std::string printable(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    // The bytes must be unsigned: as negative chars, those of UTF-8 letters would pass the test
    // for control bytes and index digits below its start. As it is, they are copied unchanged.
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) {
            shown += "\\x";
            // High half first, then low: a newline, 0x0a, gives digits 0 and a, shown as \x0a.
            shown += digits[c >> 4];
            shown += digits[c & 15];
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

// CLI11's messages may run over several lines; the host's errors are one line each.
std::string oneLine(std::string text) {
    // Each line break becomes one space, so \"\r\n\" leaves two. The loop after it strips the
    // spaces that breaks at the end of the message have turned into.
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// Describes the command line, parses it, then takes the first branch that applies: a subcommand, a
// recording, or a run, with a replay preparing the options of an ordinary run. Argument errors end
// with kExitBadArguments and one line on stderr. The order of the branches matters, because later
// ones rely on what earlier ones have ruled out.
int main(int argc, char** argv) {
    CLI::App app{
        "Takes an inventory of the machine's expansion buses and adapter cards through the "
        "dovozir library, or reads a DMI bag file back.",
        "dovozir-host"};
    app.set_help_flag("-h,--help", "Show this help and exit");
    // CLI11 answers this flag by throwing CallForVersion; the handler below prints the program's
    // name before the version.
    app.set_version_flag("--version", std::string(DOVOZIR_VERSION), "Print the version and exit");
    // A path such as /tmp/x is a path on every system, never an option.
    app.allow_windows_style_options(false);
    app.footer(std::string(host::kExitStatusHelp) + "\n\n" + host::kEnvironmentHelp +
               "\n\nWhere the bag goes: the folder in the registry value DMIPATH under "
               "HKEY_LOCAL_MACHINE\\SOFTWARE\\QXR\\PVL\\Parameters (on Linux the file "
               "/etc/dovozir/registry.reg, or the one DOVOZIR_REGISTRY names); the current "
               "directory (--data-dir) when the key has no such value, or when the key is "
               "missing on a system that is not Windows NT; the Windows system folder when "
               "the key is missing on Windows NT (Wine included): there --data-dir does not "
               "decide.");

    // CLI11 keeps references to these variables and fills them during parse, so they must outlive
    // it, and they hold their defaults until then.
    host::RunOptions options;
    std::string library;
    std::string group;
    // Left empty when not given, and only then replaced by defaultLibrary() near the end of main.
    // The help text names the default without checking that the file exists.
    app.add_option("--library", library,
                   "The library file to load (default: " + host::defaultLibraryFileName() +
                       " beside this program, else in " DOVOZIR_INSTALLED_LIBRARY_DIR
                       " from this program's folder)")
        ->type_name("PATH");
    app.add_option("--machine", options.machineFile,
                   "Run on the simulated machine this machine file describes (otherwise the "
                   "one KOV_MACHINE names, if set)")
        ->type_name("FILE");
    app.add_option("--pci-dump", options.pciDump,
                   "Answer PCI from this recorded `lspci -x` (or -xxx, -xxxx) output")
        ->type_name("FILE");
    app.add_option("--smbios", options.smbiosDump,
                   "Read the slot table from this `dmidecode --dump-bin` file")
        ->type_name("FILE");
    app.add_option("--pci-ids", options.pciIds,
                   "Name PCI functions from this pci.ids (default: the system's)")
        ->type_name("FILE");
    app.add_option("--pnp-ids", options.pnpIds,
                   "Name EISA manufacturers from this pnp.ids (default: the system's)")
        ->type_name("FILE");
    app.add_option("--cfgmgr", options.cfgmgrRecording,
                   "Read PCI from this configuration-manager recording (emulated headers) "
                   "unless a machine file or a PCI dump gives PCI")
        ->type_name("FILE");
    app.add_option("--data-dir", options.dataDir,
                   "Make this the current directory before loading the library (adapter.dat, "
                   "eisacfg.dat and, unless the registry names another place, the bag file)")
        ->type_name("DIR");
    // Taken as text rather than as a number so that groupNumber decides what is valid and the
    // error can quote exactly what was typed. The option pointer is kept to tell \"not given\"
    // from an empty value.
    auto* groupOption =
        app.add_option("--group", group,
                       "A DMI-driven request for this one group (7, 19, 35, 36, 37)")
            ->type_name("N");
    app.add_flag("--json", options.json, "Print one JSON document instead of the text report");
    app.add_flag("--verbose", options.verbose,
                 "Show the library's calls and passes, and every raw field of the packets with "
                 "the library's own labels");
    app.add_flag("--no-bag", options.noBag,
                 "Take the inventory without writing anything: the library fills a private bag "
                 "in a temporary folder, read back for the report and removed (not on Windows, "
                 "where the registry places the bag); metrics and packets only when asked");
    app.add_option("--prometheus", options.prometheusFile,
                   "Also write the inventory as Prometheus metrics to FILE (for node_exporter's "
                   "textfile collector), replacing it in one step; a failed run writes its "
                   "dovozir_inventory_success 0 there. Beside it (NAME.state.json for "
                   "NAME.prom) a good run keeps what it found, which the next run compares "
                   "with to say what changed")
        ->type_name("FILE");
    app.add_option("--html", options.htmlFile,
                   "Also write the run as one self-contained HTML page to FILE (the slots "
                   "drawn with their cards and links, the PCI tree, the bag's rows), "
                   "replacing it in one step")
        ->type_name("FILE");
    app.add_flag("--allow-missing-providers", options.allowMissingProviders,
                 "Run even when the library cannot bind its system-information library or "
                 "hardware-access provider (it then finds nothing and writes empty rows over "
                 "the bag's real ones); without this such a run is refused, exit status 1");
    app.add_option("--save-packets", options.savePacketsDir,
                   "Save every data buffer to DIR/<gatherer name>.bin")
        ->type_name("DIR");

    // These are not part of RunOptions: --record never reaches runHost, and --replay is worked
    // into the options before the run.
    std::string recordDir, replayDir;
    bool recordSerials = false;
    auto* recordOption =
        app.add_option("--record", recordDir,
                       "Record this machine into DIR (a new or empty folder) instead of taking "
                       "an inventory: its PCI configuration space or configuration-manager "
                       "device nodes, its SMBIOS table (serial numbers, asset tags and UUIDs "
                       "blanked) and a manifest")
            ->type_name("DIR");
    auto* serialsFlag = app.add_flag("--record-serials", recordSerials,
                                     "With --record: keep the firmware's serial numbers, asset "
                                     "tags and UUIDs in the recorded SMBIOS table");
    auto* replayOption =
        app.add_option("--replay", replayDir,
                       "Take the inventory of the machine recorded in DIR (by --record, on "
                       "this or another system)")
            ->type_name("DIR");
    auto* html = app.add_subcommand(
        "html", "Make one HTML page per JSON document (--json) in DIR, and an index page");
    std::string htmlDir, htmlOut;
    html->add_option("DIR", htmlDir, "The folder of the machines' JSON documents")
        ->required()
        ->type_name("");
    html->add_option("-o,--output", htmlOut, "The folder the pages go to")
        ->required()
        ->type_name("OUTDIR");

    auto* bag = app.add_subcommand("bag", "Read a DMI bag file");
    // Zero subcommands are let through, and the extras allowed below, so that \"bag\" alone and
    // \"bag foo\" get past CLI11 and receive the host's own message further down. The upper limit
    // of one also lets dump, check and repair share bagFile, since only one of them can have set
    // it.
    bag->require_subcommand(0, 1);
    bag->allow_extras();
    std::string bagFile;
    bool bagJson = false;
    auto* dump = bag->add_subcommand("dump", "List the groups, rows and attributes of a bag file");
    dump->add_option("FILE", bagFile, "The bag file")->required()->type_name("");
    dump->add_flag("--json", bagJson, "Print the bag as one JSON document");
    auto* check = bag->add_subcommand(
        "check", "Judge a bag file's record store as the library does, and its DMI rows");
    check->add_option("FILE", bagFile, "The bag file")->required()->type_name("");
    check->add_flag("--json", bagJson, "Print the findings as one JSON document");
    // Takes no --json, unlike dump and check, which share bagJson.
    auto* repair = bag->add_subcommand(
        "repair",
        "Copy every intact record of a bag that bag check finds unsound into a new bag "
        "in its place (same owner, group and mode), keeping the damaged file as "
        "FILE.damaged");
    repair->add_option("FILE", bagFile, "The bag file")->required()->type_name("");

    try {
        // Help, version and errors all leave parse as exceptions. The first two derive from
        // ParseError in CLI11, so their handlers must stand before the general one; otherwise
        // --help would be reported as a bad argument.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        // Prints the help and returns CLI11's status for it, which is 0.
        return app.exit(e);
    } catch (const CLI::CallForVersion&) {
        std::cout << "dovozir-host " << DOVOZIR_VERSION << "\n";
        return host::kExitOk;
    } catch (const CLI::ParseError& e) {
        std::cerr << "dovozir-host: " << oneLine(e.what())
                  << " (dovozir-host --help lists the options)\n";
        return host::kExitBadArguments;
    }

    // The subcommands return here, before the run options are made absolute, and take their own
    // paths as typed.
    if (html->parsed()) return host::html::htmlFolder(htmlDir, htmlOut, std::cout, std::cerr);
    if (dump->parsed()) return host::bagDump(bagFile, bagJson, std::cout, std::cerr);
    if (check->parsed()) return host::bagCheck(bagFile, bagJson, std::cout, std::cerr);
    if (repair->parsed()) return host::bagRepair(bagFile, std::cout, std::cerr);
    // Must follow the tests of dump, check and repair, because bag counts as parsed when one of
    // its subcommands is. Arriving here means that none was named.
    if (bag->parsed()) {
        // The words CLI11 could not place: empty for \"bag\" alone, and starting with \"foo\" for
        // \"bag foo\".
        const auto extra = bag->remaining();
        if (extra.empty())
            std::cerr << "dovozir-host: bag: a subcommand is required: dump, check or repair\n";
        else
            std::cerr << "dovozir-host: bag: unknown subcommand \"" << extra.front()
                      << "\" (the subcommands are dump, check and repair)\n";
        return host::kExitBadArguments;
    }

    // An option converts to true when it was given on the command line, so an empty --group value
    // is still checked and refused.
    if (*groupOption) {
        const auto number = groupNumber(group);
        if (!number) {
            std::cerr << "dovozir-host: --group: \"" << printable(group)
                      << "\" is not a group the library writes (7, 19, 35, 36 or 37)\n";
            return host::kExitBadArguments;
        }
        // Set only from a checked value; without --group the field keeps the default RunOptions
        // gives it.
        options.group = *number;
    }
    if (*serialsFlag && !*recordOption) {
        std::cerr << "dovozir-host: --record-serials: only with --record DIR\n";
        return host::kExitBadArguments;
    }
    // Tested before --replay, so giving both is answered by this branch's message.
    if (*recordOption) {
        if (*replayOption || *groupOption || !options.machineFile.empty() ||
            !options.pciDump.empty() || !options.smbiosDump.empty() ||
            !options.cfgmgrRecording.empty()) {
            std::cerr << "dovozir-host: --record: records this machine, and takes no "
                         "--replay, --group or other machine (--machine, --pci-dump, "
                         "--smbios, --cfgmgr)\n";
            return host::kExitBadArguments;
        }
        host::RecordRequest request;
        // Absolute for the same reason as the run's paths below, which this branch returns too
        // early to reach.
        request.folder = absolute(recordDir);
        request.serials = recordSerials;
        return host::recordMachine(request, std::cout, std::cerr);
    }
    // Unlike --record, this allows --group: the recording replaces the machine, while the request
    // made of the library stays the user's choice.
    if (*replayOption) {
        if (!options.machineFile.empty() || !options.pciDump.empty() ||
            !options.smbiosDump.empty() || !options.cfgmgrRecording.empty()) {
            std::cerr << "dovozir-host: --replay: the recording is the machine; it takes no "
                         "--machine, --pci-dump, --smbios or --cfgmgr\n";
            return host::kExitBadArguments;
        }
        // Called only once the four machine options are known to be empty, so the recording cannot
        // be mixed with another source. On failure nothing is printed here; the function has been
        // given the error stream.
        if (!host::replayRecording(absolute(replayDir), options, std::cerr))
            return host::kExitCannotRun;
    }
    // From here on no path may depend on the current directory, which --data-dir changes before
    // the library is loaded. With --data-dir /d, a relative --html out.html would otherwise land
    // in /d and not where the user stood. A new path option needs its own line here; options that
    // were not given stay empty.
    options.library = absolute(library.empty() ? defaultLibrary() : library);
    options.machineFile = absolute(options.machineFile);
    options.pciDump = absolute(options.pciDump);
    options.smbiosDump = absolute(options.smbiosDump);
    options.pciIds = absolute(options.pciIds);
    options.pnpIds = absolute(options.pnpIds);
    options.cfgmgrRecording = absolute(options.cfgmgrRecording);
    options.dataDir = absolute(options.dataDir);
    options.savePacketsDir = absolute(options.savePacketsDir);
    options.prometheusFile = absolute(options.prometheusFile);
    options.htmlFile = absolute(options.htmlFile);
    // The report goes out in large writes (the run flushes it before every call into the
    // library, which may end the process in any call).
    static char outputBuffer[1 << 16];
    // Must come before the first output to stdout, which holds because the earlier branches that
    // print there have returned. The buffer is static since stdout is still flushed after main has
    // returned, when a local array would be gone. std::cout shares it, as the standard streams are
    // by default synchronised with stdio.
    std::setvbuf(stdout, outputBuffer, _IOFBF, sizeof outputBuffer);
    return host::runHost(options, std::cout, std::cerr);
}
