// The Prometheus text exposition format (version 0.0.4, what node_exporter's textfile
// collector reads): metric families with their # HELP and # TYPE lines and their samples,
// label values escaped as the format requires.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace host {

using Labels = std::vector<std::pair<std::string, std::string>>;

class Exposition {
  public:
    // Starts a family; its samples follow until the next family. `type` is "gauge" or
    // "counter". A family with no sample still gets its two comment lines.
    void family(const std::string& name, const std::string& help, const char* type = "gauge");
    void sample(const Labels& labels, double value);
    void sample(double value) { sample({}, value); }

    const std::string& text() const { return text_; }

    // A label value as it stands between the quotes: backslash, double quote and line feed
    // escaped, blanks at either end removed, and bytes that are not UTF-8 replaced by U+FFFD
    // (the format is UTF-8).
    static std::string escapeLabelValue(const std::string& value);
    // A # HELP text: backslash and line feed escaped.
    static std::string escapeHelp(const std::string& help);
    // A sample value: integers without a fraction, others with up to nine significant digits
    // after the point where needed.
    static std::string number(double value);

  private:
    std::string text_;
    std::string current_;
};

// The bytes of `text` that are valid UTF-8 kept, each invalid byte replaced by U+FFFD.
std::string validUtf8(const std::string& text);

}  // namespace host
