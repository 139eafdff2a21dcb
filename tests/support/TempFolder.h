#pragma once

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace Sorvane::Testing {

// A fresh folder per test, removed afterwards. Named at random because tests of several
// processes run side by side in one temporary folder.
class TempFolder {
 public:
  explicit TempFolder(const std::string& prefix) {
    std::random_device random;
    path = std::filesystem::temp_directory_path() /
           (prefix + "-" + std::to_string(random()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(path);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path path;
};

}  // namespace Sorvane::Testing
