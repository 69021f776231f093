// eisacfg: writes eisacfg.dat, the file of EISA product descriptions, from a text list.
//
// Exit status: 0 written, 1 the list could not be read or parsed or the file not written,
// 2 bad arguments. Every error is one line on standard error, beginning "eisacfg: ".
#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/eisacfg/EisaCfgWriter.h"

#ifndef DOVOZIR_VERSION
#define DOVOZIR_VERSION "unknown"
#endif

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitBadArguments = 2;

// CLI11's messages may run over several lines; the tool's errors are one line each.
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r') c = ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Writes eisacfg.dat from a list of EISA product identifiers and descriptions"};
    app.name("eisacfg");
    std::string listPath;
    std::string outputPath;
    app.add_option("list", listPath,
                   "text list: one identifier (such as ABC1234) and its description per line, "
                   "'#' starts a comment line")
        ->required()
        ->type_name("LIST");
    app.add_option("-o,--output", outputPath, "the eisacfg.dat to write")
        ->required()
        ->type_name("FILE");
    app.set_version_flag("--version", std::string(DOVOZIR_VERSION), "Print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion&) {
        std::cout << "eisacfg " << DOVOZIR_VERSION << "\n";
        return 0;
    } catch (const CLI::ParseError& e) {
        std::cerr << "eisacfg: " << oneLine(e.what()) << " (eisacfg --help lists the arguments)\n";
        return kExitBadArguments;
    }

    std::error_code ec;
    if (!std::filesystem::exists(listPath, ec) && !ec) {
        std::cerr << "eisacfg: " << listPath << " does not exist\n";
        return kExitFailed;
    }
    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
        std::cerr << "eisacfg: cannot read " << listPath << "\n";
        return kExitFailed;
    }
    std::ostringstream text;
    text << in.rdbuf();

    std::vector<eisacfgtool::ProductEntry> entries;
    std::string error;
    if (!eisacfgtool::parseList(text.str(), listPath, entries, error)) {
        std::cerr << "eisacfg: " << error << "\n";
        return kExitFailed;
    }

    const std::string bytes = eisacfgtool::buildFile(entries);
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "eisacfg: cannot write " << outputPath << "\n";
        return kExitFailed;
    }
    return 0;
}
