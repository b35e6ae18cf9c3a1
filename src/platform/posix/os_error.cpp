/*
 * Builds the error for a failed system call as "<operation> <path>: " plus strerror's text, and
 * tags ENOENT and ENOTDIR as not_exist and EEXIST as exist.
 */
#include "platform/posix/os_error.hpp"

#include <cerrno>
#include <cstring>
#include <string>

namespace pull::platform {

error os_error(std::string_view operation, std::string_view path, int error_number) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += std::strerror(error_number);
  switch (error_number) {
    case ENOENT:
    case ENOTDIR:
      return error(std::move(text), errors::not_exist);
    case EEXIST:
      return error(std::move(text), errors::exist);
    default:
      return error(std::move(text));
  }
}

}  // namespace pull::platform
