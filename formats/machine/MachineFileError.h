// The one way a machine file is rejected: the key that breaks the contract and why.
#pragma once

#include <stdexcept>
#include <string>

namespace machine {

class MachineFileError : public std::runtime_error {
  public:
    MachineFileError(std::string key, const std::string& reason)
        : std::runtime_error(reason), key_(std::move(key)) {}
    const std::string& key() const { return key_; }

  private:
    std::string key_;
};

}  // namespace machine
