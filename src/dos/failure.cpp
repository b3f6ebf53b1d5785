#include "dos/failure.h"

#include "host/host.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace zorvin {

std::string_view failure_text(int number) {
  switch (number) {
  case k_illegal_function_call:
    return "Illegal function call";
  case k_out_of_memory:
    return "Out of memory";
  case k_device_fault:
    return "Device fault";
  case k_bad_file_name_or_number:
    return "Bad file name or number";
  case k_file_not_found:
    return "File not found";
  case k_bad_file_mode:
    return "Bad file mode";
  case k_file_already_open:
    return "File already open";
  case k_device_io_error:
    return "Device I/O error";
  case k_disk_full:
    return "Disk full";
  case k_input_past_end:
    return "Input past end of file";
  case k_bad_file_name:
    return "Bad file name";
  case k_too_many_files:
    return "Too many files";
  case k_device_unavailable:
    return "Device unavailable";
  case k_permission_denied:
    return "Permission denied";
  case k_disk_not_ready:
    return "Disk not ready";
  case k_disk_media_error:
    return "Disk-media error";
  case k_path_file_access_error:
    return "Path/File access error";
  case k_path_not_found:
    return "Path not found";
  default:
    return "Unprintable error";
  }
}

std::string location_code(const Location& where) {
  // The base name only, so that the value does not depend on where the
  // sources were checked out.
  std::string_view file = where.file;
  if (auto slash = file.find_last_of('/'); slash != std::string_view::npos) {
    file.remove_prefix(slash + 1);
  }
  auto hash16 = [](std::string_view text) {
    std::uint32_t hash = 2166136261u; // FNV-1a
    for (char c : text) {
      hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    }
    return (hash ^ (hash >> 16)) & 0xFFFF;
  };
  auto hex4 = [](unsigned value) {
    constexpr char k_digits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4) {
      text[static_cast<std::size_t>(i)] = k_digits[value & 0xF];
    }
    return text;
  };
  return hex4(hash16(file)) + ":" + hex4(hash16(where.function));
}

void raise_failure(int number, const Location& where, std::string file, int host_error) {
  throw RunFailure{number, where, std::move(file), host_error};
}

void raise_host_failure(int host_error, const Location& where, std::string file) {
  raise_failure(failure_for_errno(host_error), where, std::move(file), host_error);
}

std::string host_reason(int host_error) {
  if (host_error == 0) {
    return {};
  }
  if (std::string_view refusal = refusal_text(host_error); !refusal.empty()) {
    return std::string(refusal);
  }
  return std::strerror(host_error);
}

int failure_for_errno(int error) {
  if (!refusal_text(error).empty()) {
    return k_path_file_access_error; // never written through, never waited on
  }
  switch (error) {
  case ENOENT:
    return k_file_not_found;
  case ENOTDIR:
    return k_path_not_found;
  case EACCES:
  case EPERM:
  case EISDIR:
    return k_path_file_access_error;
  case EROFS:
  case EBUSY:
  case ETXTBSY:
    return k_permission_denied;
  case ENOSPC:
  case EDQUOT:
  case EFBIG:
    return k_disk_full;
  case EMFILE:
  case ENFILE:
    return k_too_many_files;
  case ENAMETOOLONG:
  case EILSEQ:
  case EINVAL:
    return k_bad_file_name;
  case ENOMEM:
    return k_out_of_memory;
  case ENXIO:
  case ENODEV:
    return k_device_unavailable;
  default:
    return k_device_io_error;
  }
}

} // namespace zorvin
