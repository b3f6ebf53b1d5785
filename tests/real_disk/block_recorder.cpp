// The block recorder: a small FUSE file system that serves one disk image as
// the file "disk" of its mount and writes down, in order, every write and
// every flush that reaches it. A loop device on that file carries a real file
// system, so the log holds the block writes and flush requests that file
// system issues while the program runs on it, and the power-cut test rebuilds
// from it every disk a power cut could leave.
//
//   zorvin_block_recorder IMAGE LOG MOUNTPOINT
//
// IMAGE is read and written in place (it ends as the disk with every write).
// LOG gets a line per event, and LOG.data the bytes of the writes, one after
// the other:
//
//   W OFFSET LENGTH DATA_AT    a write of LENGTH bytes at OFFSET of the disk,
//                              its bytes at DATA_AT of LOG.data
//   F                          a flush: every write before it is on the disk
//   M TEXT                     a mark: TEXT written to the file "mark"
//
// A discard or a write of zeroes (fallocate) is logged as a write of zeroes.
// The server runs in the foreground and in one thread, so the log's order is
// the order in which the requests were served; it ends when MOUNTPOINT is
// unmounted. Every file is opened for direct I/O, so the kernel keeps no
// page cache of its own between the loop device and the log.
#define FUSE_USE_VERSION 35

#include <fuse3/fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view k_disk = "/disk";
constexpr std::string_view k_mark = "/mark";

struct Recorder {
  int image = -1;
  std::FILE* log = nullptr;
  std::FILE* data = nullptr;
  std::uint64_t data_end = 0;
  std::uint64_t size = 0;
};

Recorder& recorder() {
  return *static_cast<Recorder*>(fuse_get_context()->private_data);
}

// Logs a write of these bytes at offset (their copy goes to LOG.data first).
int log_write(Recorder& rec, const char* bytes, std::size_t length, off_t offset) {
  if (std::fwrite(bytes, 1, length, rec.data) != length) {
    return -EIO;
  }
  std::fprintf(rec.log, "W %lld %zu %llu\n", static_cast<long long>(offset), length,
               static_cast<unsigned long long>(rec.data_end));
  rec.data_end += length;
  return 0;
}

void* on_init(fuse_conn_info* /*conn*/, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  config->use_ino = 0;
  return fuse_get_context()->private_data;
}

int on_getattr(const char* path, struct stat* st, fuse_file_info* /*info*/) {
  std::memset(st, 0, sizeof *st);
  std::string_view name = path;
  if (name == "/") {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
  } else if (name == k_disk) {
    st->st_mode = S_IFREG | 0600;
    st->st_nlink = 1;
    st->st_size = static_cast<off_t>(recorder().size);
  } else if (name == k_mark) {
    st->st_mode = S_IFREG | 0200;
    st->st_nlink = 1;
  } else {
    return -ENOENT;
  }
  return 0;
}

int on_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/,
               fuse_file_info* /*info*/, fuse_readdir_flags /*flags*/) {
  if (std::string_view(path) != "/") {
    return -ENOENT;
  }
  for (const char* entry : {".", "..", "disk", "mark"}) {
    fill(buffer, entry, nullptr, 0, fuse_fill_dir_flags{});
  }
  return 0;
}

int on_open(const char* path, fuse_file_info* info) {
  std::string_view name = path;
  if (name != k_disk && name != k_mark) {
    return -ENOENT;
  }
  info->direct_io = 1;
  return 0;
}

int on_read(const char* path, char* buffer, std::size_t length, off_t offset,
            fuse_file_info* /*info*/) {
  if (std::string_view(path) != k_disk) {
    return -EACCES;
  }
  ssize_t got = pread(recorder().image, buffer, length, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int on_write(const char* path, const char* bytes, std::size_t length, off_t offset,
             fuse_file_info* /*info*/) {
  Recorder& rec = recorder();
  if (std::string_view(path) == k_mark) {
    std::string text(bytes, length);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
      text.pop_back();
    }
    std::fprintf(rec.log, "M %s\n", text.c_str());
    return static_cast<int>(length);
  }
  if (static_cast<std::uint64_t>(offset) + length > rec.size) {
    return -ENOSPC; // the disk does not grow
  }
  if (int failed = log_write(rec, bytes, length, offset); failed != 0) {
    return failed;
  }
  ssize_t put = pwrite(rec.image, bytes, length, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

// The loop device turns a flush request (and a write it must make durable
// at once) into an fsync of its file.
int on_fsync(const char* path, int /*datasync*/, fuse_file_info* /*info*/) {
  Recorder& rec = recorder();
  if (std::string_view(path) == k_disk) {
    std::fputs("F\n", rec.log);
    std::fflush(rec.log);
    std::fflush(rec.data);
  }
  return 0;
}

// A discard or a write of zeroes; an allocation changes nothing on this disk.
int on_fallocate(const char* path, int mode, off_t offset, off_t length, fuse_file_info* /*info*/) {
  if (std::string_view(path) != k_disk) {
    return -EACCES;
  }
  if ((mode & (FALLOC_FL_PUNCH_HOLE | FALLOC_FL_ZERO_RANGE)) == 0) {
    return 0;
  }
  Recorder& rec = recorder();
  if (offset < 0 || length < 0 || static_cast<std::uint64_t>(offset + length) > rec.size) {
    return -EINVAL;
  }
  std::vector<char> zeroes(static_cast<std::size_t>(length), '\0');
  if (int failed = log_write(rec, zeroes.data(), zeroes.size(), offset); failed != 0) {
    return failed;
  }
  ssize_t put = pwrite(rec.image, zeroes.data(), zeroes.size(), offset);
  return put < 0 ? -errno : 0;
}

// The disk keeps its size: only a truncation to it (as an open may ask) is
// accepted.
int on_truncate(const char* path, off_t size, fuse_file_info* /*info*/) {
  if (std::string_view(path) == k_mark) {
    return 0;
  }
  return static_cast<std::uint64_t>(size) == recorder().size ? 0 : -EPERM;
}

void on_destroy(void* data) {
  auto* rec = static_cast<Recorder*>(data);
  std::fflush(rec->log);
  std::fflush(rec->data);
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s IMAGE LOG MOUNTPOINT\n", argv[0]);
    return 2;
  }
  Recorder rec;
  rec.image = open(argv[1], O_RDWR | O_CLOEXEC);
  struct stat image_stat {};
  if (rec.image < 0 || fstat(rec.image, &image_stat) != 0) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], std::strerror(errno));
    return 1;
  }
  rec.size = static_cast<std::uint64_t>(image_stat.st_size);
  std::string log_path = argv[2];
  rec.log = std::fopen(log_path.c_str(), "w");
  rec.data = std::fopen((log_path + ".data").c_str(), "wb");
  if (rec.log == nullptr || rec.data == nullptr) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[2], std::strerror(errno));
    return 1;
  }

  fuse_operations operations{};
  operations.init = on_init;
  operations.getattr = on_getattr;
  operations.readdir = on_readdir;
  operations.open = on_open;
  operations.read = on_read;
  operations.write = on_write;
  operations.fsync = on_fsync;
  operations.fallocate = on_fallocate;
  operations.truncate = on_truncate;
  operations.destroy = on_destroy;

  // Foreground, one thread; the mount's name says whose it is.
  std::vector<char*> fuse_args = {argv[0],
                                  const_cast<char*>("-f"),
                                  const_cast<char*>("-s"),
                                  const_cast<char*>("-o"),
                                  const_cast<char*>("fsname=zorvin-block-recorder"),
                                  argv[3]};
  int status = fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, &rec);
  std::fclose(rec.log);
  std::fclose(rec.data);
  close(rec.image);
  return status;
}
