// The start-with-the-system service the shell is given: the XDG autostart
// entry that runs this program with the registered arguments.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace fh {

class XdgAutostart final : public shell::Autostart {
 public:
  // `entry` empty: the usual place in the user's config folder, worked out
  // at every call. `program` empty: the running program's own path.
  explicit XdgAutostart(std::vector<std::string> args, std::filesystem::path entry = {},
                        std::filesystem::path program = {});

  base::Result<bool> is_enabled() override;
  base::Status enable() override;
  base::Status disable() override;

 private:
  std::filesystem::path entry() const;

  std::vector<std::string> args_;
  std::filesystem::path entry_;
  std::filesystem::path program_;
};

}  // namespace fh
