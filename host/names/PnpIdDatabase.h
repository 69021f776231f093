// The PNP ID database, pnp.ids from the hwdata package: one manufacturer a line, its
// three-letter code, a tab and its name ("CPQ\tCompaq Computer Company"). The first three
// characters of an EISA product identifier are such a code. Our own reader; lines in
// another form are skipped.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace names {

class PnpIdDatabase {
  public:
    // Reads the database: every manufacturer, or (`only`) those of the codes given, in any
    // case. False when the stream yields nothing.
    bool read(std::istream& in, const std::set<std::string>* only = nullptr);
    // Codes compare without regard to case, as EISA identifiers are upper case.
    std::optional<std::string> manufacturer(const std::string& code) const;
    std::size_t size() const { return names_.size(); }

  private:
    std::map<std::string, std::string> names_;
};

}  // namespace names
