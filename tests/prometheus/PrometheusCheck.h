// The host's --prometheus file read with a real parser (prometheus_client's text parser,
// through tests/prometheus/parse_prometheus.py) and checked against the --json document of
// the same run.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace promtest {

using LabelMap = std::map<std::string, std::string>;

struct Sample {
    LabelMap labels;
    double value = 0;
};

// The parsed file ({"families": [...]}), or null after a test failure naming the reason.
nlohmann::json parseFile(const std::string& file, const std::string& scratchDir);

// The samples of one family, in file order; empty when the family is absent.
std::vector<Sample> samples(const nlohmann::json& parsed, const std::string& family);
bool hasFamily(const nlohmann::json& parsed, const std::string& family);

// Every family carries help, type gauge, and the inventory's three run metrics are there
// once each, success saying what the exit status says.
void expectRunMetrics(const nlohmann::json& parsed, int exitCode);

// The inventory metrics say what the run's JSON document says.
void expectMatchesJson(const nlohmann::json& parsed, const nlohmann::json& run);

// The parser program and its interpreter.
std::string parserScript();
std::string python();

}  // namespace promtest
