#include "platform/DynamicLibrary.h"

#include <utility>

// Ownership moves the same way on every platform; only loading and freeing differ.
namespace Sorvane::Platform {

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept : handle(std::exchange(other.handle, nullptr)) {}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
  if (this != &other) {
    DynamicLibrary dropped(std::move(*this));
    handle = std::exchange(other.handle, nullptr);
  }
  return *this;
}

}  // namespace Sorvane::Platform
