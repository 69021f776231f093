// eisacfg: writes eisacfg.dat, the file of EISA product descriptions, from a text list.
#include <CLI/CLI.hpp>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/eisacfg/EisaCfgWriter.h"

int main(int argc, char** argv) {
    CLI::App app{"Writes eisacfg.dat from a list of EISA product identifiers and descriptions"};
    std::string listPath;
    std::string outputPath;
    app.add_option("list", listPath,
                   "text list: one identifier (such as ABC1234) and its description per line, "
                   "'#' starts a comment line")
        ->required();
    app.add_option("-o,--output", outputPath, "the eisacfg.dat to write")->required();
    CLI11_PARSE(app, argc, argv);

    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
        std::cerr << "eisacfg: cannot read " << listPath << "\n";
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();

    std::vector<eisacfgtool::ProductEntry> entries;
    std::string error;
    if (!eisacfgtool::parseList(text.str(), listPath, entries, error)) {
        std::cerr << "eisacfg: " << error << "\n";
        return 1;
    }

    const std::string bytes = eisacfgtool::buildFile(entries);
    std::ofstream out(outputPath, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::cerr << "eisacfg: cannot write " << outputPath << "\n";
        return 1;
    }
    return 0;
}
