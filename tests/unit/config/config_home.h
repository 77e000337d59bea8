#pragma once

#include <cstdlib>
#include <string>

#include "config/config.h"
#include "unit/platform/temp_dir.h"

// Points XDG_CONFIG_HOME at a fresh temporary folder for one test, so that the configuration
// folder is <temp>/VantelorixAgent; restores the variable afterwards.
class ConfigHome {
 public:
  ConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    ::setenv("XDG_CONFIG_HOME", temp_.path().c_str(), 1);
  }
  ~ConfigHome() {
    if (old_.empty()) {
      ::unsetenv("XDG_CONFIG_HOME");
    } else {
      ::setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
    }
  }

  std::string Dir() const { return temp_ / "VantelorixAgent"; }
  std::string File(const std::string& name) const { return Dir() + "/" + name; }

 private:
  TempDir temp_;
  std::string old_;
};
