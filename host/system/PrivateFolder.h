// A folder of this process's own under the system's temporary folder, made so that no other
// user may enter it (mkdtemp's 0700) and removed with everything in it when the object goes.
#pragma once

#include <string>

namespace host {

class PrivateFolder {
  public:
    PrivateFolder() = default;
    ~PrivateFolder();
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    // Makes the folder, its name starting with `prefix`; false with the reason in `error`.
    bool create(const std::string& prefix, std::string& error);
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

}  // namespace host
